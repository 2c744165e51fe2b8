# One qzhost with 1, 100, 1,000 and 10,000 simulated stations: minutes of
# wall time, so a target to run by hand (cmake --build . --target bench_scale),
# never part of a plain build or of ctest.
find_package(Python3 COMPONENTS Interpreter)
if(TARGET qzhost AND TARGET QZWeatherHMP AND Python3_Interpreter_FOUND)
  add_custom_target(bench_scale
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/scale/run_scale.py --qzhost $<TARGET_FILE:qzhost> --sighup
    DEPENDS qzhost QZWeatherHMP
    USES_TERMINAL
    COMMENT "qzhost scale run, about eight minutes")
endif()
