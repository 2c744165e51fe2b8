/* The floor for polling a humidity probe: the least a program can do per
 * sample. Sleep to the interval's boundary, write the poll, read the answer,
 * strtod the two numbers, print one CSV row. No retries, no settings, no
 * threads; the line is the simulator's pty, so no line settings either.
 *
 *     floor_probe PTY INTERVAL > samples.csv
 */
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

enum { ANSWER_WAIT_MS = 2000, LINE_MAX_BYTES = 256 };

static volatile sig_atomic_t stop;

static void on_signal(int sig)
{
    (void)sig;
    stop = 1;
}

/* Reads until a line holding "RH=" is complete; 0 and the line in buf. */
static int read_answer(int fd, char *buf, size_t size)
{
    size_t used = 0;
    while (!stop) {
        struct pollfd p = { fd, POLLIN, 0 };
        if (poll(&p, 1, ANSWER_WAIT_MS) <= 0)
            return -1;
        ssize_t n = read(fd, buf + used, size - 1 - used);
        if (n <= 0)
            return -1;
        used += (size_t)n;
        buf[used] = '\0';
        char *feed;
        while ((feed = strchr(buf, '\n')) != NULL) {
            if (strstr(buf, "RH=") != NULL && strstr(buf, "RH=") < feed)
                return 0;
            used -= (size_t)(feed + 1 - buf);
            memmove(buf, feed + 1, used + 1);
        }
        if (used == size - 1)
            used = 0;
    }
    return -1;
}

int main(int argc, char **argv)
{
    if (argc != 3 || atoi(argv[2]) < 1) {
        fprintf(stderr, "usage: floor_probe PTY INTERVAL\n");
        return 2;
    }
    const long interval = atol(argv[2]);
    int fd = open(argv[1], O_RDWR | O_NOCTTY);
    if (fd < 0) {
        perror("floor_probe: open");
        return 1;
    }
    struct termios t;
    if (tcgetattr(fd, &t) == 0) {
        cfmakeraw(&t);
        tcsetattr(fd, TCSANOW, &t);
    }
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_signal;
    sigaction(SIGTERM, &sa, NULL);
    sigaction(SIGINT, &sa, NULL);

    printf("utc,humidity_percent,temperature_c\n");
    fflush(stdout);
    char line[LINE_MAX_BYTES];
    while (!stop) {
        struct timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        struct timespec due = { (now.tv_sec / interval + 1) * interval, 0 };
        if (clock_nanosleep(CLOCK_REALTIME, TIMER_ABSTIME, &due, NULL) != 0 || stop)
            continue;
        tcflush(fd, TCIFLUSH);
        if (write(fd, "SEND\r\n", 6) != 6)
            break;
        if (read_answer(fd, line, sizeof line) != 0) {
            if (!stop)
                fprintf(stderr, "floor_probe: no answer at %ld\n", (long)due.tv_sec);
            continue;
        }
        char *at = strstr(line, "RH=");
        char *end;
        double humidity = strtod(at + 3, &end);
        char *temp = strstr(end, "T=");
        if (end == at + 3 || temp == NULL)
            continue;
        double temperature = strtod(temp + 2, NULL);
        struct tm utc;
        gmtime_r(&due.tv_sec, &utc);
        printf("%04d-%02d-%02dT%02d:%02d:%02dZ,%.1f,%.1f\n", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
               utc.tm_hour, utc.tm_min, utc.tm_sec, humidity, temperature);
        fflush(stdout);
    }
    close(fd);
    return 0;
}
