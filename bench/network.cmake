# A station network on one machine (10 hosts x 100 stations, a broker, a
# collector): minutes of wall time, so a target to run by hand
# (cmake --build . --target bench_network), never part of ctest.
find_package(Python3 COMPONENTS Interpreter)
if(TARGET qzhost AND TARGET QZWeatherHMP AND Python3_Interpreter_FOUND)
  add_custom_target(bench_network
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/network/run_network.py --qzhost $<TARGET_FILE:qzhost>
    DEPENDS qzhost QZWeatherHMP
    USES_TERMINAL
    COMMENT "station network run, about four minutes")
endif()
