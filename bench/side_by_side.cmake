# The C floor and the operator's Python poll script beside a one-station qzhost, each on its
# own simulated probe: two minutes, run by hand
# (cmake --build . --target bench_side_by_side). The script needs pyserial,
# which Debian's own Python has (python3-serial), hence /usr/bin/python3.
find_package(Python3 COMPONENTS Interpreter)
# The floor: a plain C program that polls the same simulator the simplest way.
add_executable(floor_probe ${CMAKE_CURRENT_LIST_DIR}/side_by_side/floor_probe.c)
# The C++ runtime's floor: libstdc++ linked and nothing done; then with a
# thread and iostreams.
add_executable(floor_cxx_sleep ${CMAKE_CURRENT_LIST_DIR}/side_by_side/floor_cxx.cpp)
add_executable(floor_cxx_thread ${CMAKE_CURRENT_LIST_DIR}/side_by_side/floor_cxx.cpp)
target_compile_definitions(floor_cxx_thread PRIVATE FLOOR_THREAD)
target_link_libraries(floor_cxx_thread PRIVATE Threads::Threads)
if(TARGET qzhost AND TARGET QZWeatherHMP AND TARGET instrument-sim AND Python3_Interpreter_FOUND)
  add_custom_target(bench_side_by_side
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/side_by_side/run_side_by_side.py
            --qzhost $<TARGET_FILE:qzhost> --sim $<TARGET_FILE:instrument-sim> --python /usr/bin/python3
            --floor $<TARGET_FILE:floor_probe> --floor-cxx $<TARGET_FILE:floor_cxx_sleep>
            --floor-cxx-thread $<TARGET_FILE:floor_cxx_thread>
    DEPENDS qzhost QZWeatherHMP instrument-sim floor_probe floor_cxx_sleep floor_cxx_thread
    USES_TERMINAL
    COMMENT "poll_probe.py beside qzhost, about two minutes")
endif()
