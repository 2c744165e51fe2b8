/*
 * Checks how a byte server takes, swaps and drops its single client, and what its clients then
 * hear. The fixture tests send messages by hand through a server subclass and read the call
 * counters of two clients to see which was reached. The threaded test keeps a buffered server
 * delivering on one thread while the main thread passes it from client to client. Each client is
 * marked retired once its removal has returned, and records any call that begins or ends after
 * that mark.
 */
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "TestObjects.h"
#include "kernel/Buffered_Byte_Server.h"
#include "kernel/Byte_Stream.h"

namespace {

class CountingClient : public Byte_Client {
public:
    CountingClient() : Byte_Client("CountingClient") {}
    bool Send(Byte_Server&, CL_Mesg msg) override
    {
        ++calls;
        last = msg;
        return true;
    }
    int calls = 0;
    CL_Mesg last = CL_NONE;
};

class TestServer : public Byte_Server {
public:
    TestServer() : Byte_Server("TestServer") {}
    // Sends with this server as the sender and hands back the result: the tests below expect false
    // both without a client and with one that does not answer.
    bool Deliver(CL_Mesg msg) { return Forward_Send(*this, msg); }
    void PreDisconnect() override
    {
        ++preDisconnects;
        // Sampled inside the hook, because after Disconnect has returned the answer is false
        // whatever the order was; only here can a test see that the warning precedes the removal.
        connectedAtPreDisconnect = IsConnected();
    }
    int preDisconnects = 0;
    bool connectedAtPreDisconnect = false;
};

class ByteServerTest : public ::testing::Test {
protected:
    ObjectPtr<TestServer> server{new TestServer};
    ObjectPtr<CountingClient> first{new CountingClient};
    ObjectPtr<CountingClient> second{new CountingClient};
};

TEST_F(ByteServerTest, ConnectInstallsOnlyWhenNoClientIs)
{
    EXPECT_FALSE(server->Connect(nullptr));
    EXPECT_TRUE(server->Connect(first.get()));
    // A second Connect must fail rather than replace: the message below still reaches the first
    // client, and the second one's count stays 0.
    EXPECT_FALSE(server->Connect(second.get()));

    EXPECT_TRUE(server->IsConnected());
    EXPECT_EQ(server->GetClient(), first.get());
    EXPECT_TRUE(server->Deliver(CL_DATA_AVAILABLE));
    EXPECT_EQ(first->calls, 1);
    EXPECT_EQ(first->last, CL_DATA_AVAILABLE);
    EXPECT_EQ(second->calls, 0);
}

TEST_F(ByteServerTest, SwitchReturnsThePreviousClient)
{
    EXPECT_EQ(server->Switch(first.get()), nullptr);
    EXPECT_EQ(server->Switch(second.get()), first.get());
    server->Deliver(CL_DATA_READY);

    EXPECT_EQ(first->calls, 0);
    EXPECT_EQ(second->calls, 1);
    // Switching to null removes the client and still returns it, so the caller learns whom it took
    // out.
    EXPECT_EQ(server->Switch(nullptr), second.get());
    EXPECT_FALSE(server->IsConnected());
}

TEST_F(ByteServerTest, DisconnectWarnsThenDeliversToNobody)
{
    ASSERT_TRUE(server->Connect(first.get()));
    server->Disconnect();

    EXPECT_EQ(server->preDisconnects, 1);
    EXPECT_TRUE(server->connectedAtPreDisconnect);
    EXPECT_FALSE(server->IsConnected());
    EXPECT_EQ(server->GetClient(), nullptr);
    EXPECT_FALSE(server->Deliver(CL_DATA_AVAILABLE));
    EXPECT_EQ(first->calls, 0);
    // A disconnected server is free again, so Connect succeeds where it would refuse beside an
    // installed client.
    EXPECT_TRUE(server->Connect(second.get()));
}

TEST_F(ByteServerTest, BaseClientAnswersNothing)
{
    ObjectPtr<Byte_Client> plain(new Byte_Client);
    server->Connect(plain.get());
    EXPECT_FALSE(server->Deliver(CL_DATA_AVAILABLE));
    EXPECT_FALSE(server->Request(1));
}

// Delivery runs on its own thread while the main thread replaces and removes
// clients. Once the call that removed a client has returned, that client is
// neither running nor entered again.
class WatchedClient : public Byte_Client {
public:
    WatchedClient() : Byte_Client("WatchedClient") {}
    bool Send(Byte_Server& server, CL_Mesg msg) override
    {
        // Checked on entry and again on exit: the first finds a call begun after removal, the
        // second a call that was still running when the removal returned.
        CheckNotRetired();
        ++calls;
        if (msg == CL_DATA_AVAILABLE) {
            // A little work, so that a delivery that is not fenced off by
            // Switch or Disconnect would still be running when they return.
            for (int i = 0; i < kBusyLoops; ++i) {
                // The volatile member keeps the compiler from dropping the loop.
                m_nBusy = m_nBusy + 1;
            }
            server.Request(1);
        } else if (msg == CL_DATA_READY) {
            unsigned char block[64];
            server.GetNBytes(block, sizeof block);
        }
        CheckNotRetired();
        return true;
    }
    // Set by the main thread while the delivery thread may be inside Send, hence atomic.
    std::atomic<bool> retired{false};
    std::atomic<bool> calledAfterRetired{false};
    std::atomic<long> calls{0};

private:
    static constexpr int kBusyLoops = 20000;
    void CheckNotRetired()
    {
        if (retired.load()) {
            calledAfterRetired.store(true);
        }
    }
    volatile long m_nBusy = 0;
};

class Progress {
public:
    // The counters change outside m_lock, so the lock is taken here before notifying. A waiter
    // that has just found its condition false holds the lock until it sleeps; without this, the
    // notification could fall into that gap and be lost.
    void Notify()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_changed.notify_all();
    }
    // Has no time limit, so a condition must also come true when delivery ends; the callers add
    // done for that.
    template <typename Pred>
    void WaitFor(Pred pred)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        m_changed.wait(lock, pred);
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
};

TEST(ByteServerThreads, RemovedClientIsNeverEnteredAgain)
{
    constexpr int kClients = 16;
    // Bounds the delivery loop should the main thread not stop it; done then releases the waits.
    constexpr long kMaxPuts = 50'000'000;
    constexpr long kPutsAfterDisconnect = 2000;
    ObjectPtr<Buffered_Byte_Server> server(new Buffered_Byte_Server(1024));
    std::vector<ObjectPtr<WatchedClient>> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.emplace_back(new WatchedClient);
    }
    Progress progress;
    std::atomic<bool> stop{false};
    std::atomic<bool> done{false};
    std::atomic<long> puts{0};
    // Asserted before the thread starts: a failed ASSERT returns from the test, and destroying a
    // thread that is still joinable ends the program.
    ASSERT_TRUE(server->Connect(clients[0].get()));

    std::thread delivery([&] {
        const unsigned char byte = 'x';
        for (long i = 0; i < kMaxPuts && !stop.load(); ++i) {
            server->Put(&byte, 1);
            ++puts;
            progress.Notify();
        }
        done.store(true);
        progress.Notify();
    });

    for (int i = 0; i < kClients; ++i) {
        WatchedClient& current = *clients[static_cast<std::size_t>(i)];
        // Waits for a first call, so that each removal meets a client that deliveries are really
        // reaching.
        progress.WaitFor([&] { return current.calls.load() > 0 || done.load(); });
        if (i + 1 < kClients) {
            // Clients 0 to 14 are each switched to the next one; client 15 is removed by
            // Disconnect, so both ways of removal are covered.
            EXPECT_EQ(server->Switch(clients[static_cast<std::size_t>(i + 1)].get()), &current);
        } else {
            server->Disconnect();
        }
        // Must follow the removal: set any earlier, it would blame calls that were still allowed.
        current.retired.store(true);
    }

    const long putsAtDisconnect = puts.load();
    // Another 2000 puts give a late delivery the chance to show itself. If done ends the wait
    // instead, the EXPECT_GE below fails.
    progress.WaitFor([&] { return puts.load() >= putsAtDisconnect + kPutsAfterDisconnect || done.load(); });
    stop.store(true);
    delivery.join();

    EXPECT_GE(puts.load(), putsAtDisconnect + kPutsAfterDisconnect);
    for (const auto& client : clients) {
        EXPECT_GT(client->calls.load(), 0);
        EXPECT_FALSE(client->calledAfterRetired.load());
    }
}

}  // namespace
