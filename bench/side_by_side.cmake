# The operator's Python poll script beside a one-station qzhost, each on its
# own simulated probe: two minutes, run by hand
# (cmake --build . --target bench_side_by_side). The script needs pyserial,
# which Debian's own Python has (python3-serial), hence /usr/bin/python3.
find_package(Python3 COMPONENTS Interpreter)
if(TARGET qzhost AND TARGET QZWeatherHMP AND TARGET instrument-sim AND Python3_Interpreter_FOUND)
  add_custom_target(bench_side_by_side
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/side_by_side/run_side_by_side.py
            --qzhost $<TARGET_FILE:qzhost> --sim $<TARGET_FILE:instrument-sim> --python /usr/bin/python3
    DEPENDS qzhost QZWeatherHMP instrument-sim
    USES_TERMINAL
    COMMENT "poll_probe.py beside qzhost, about two minutes")
endif()
