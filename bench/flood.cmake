# A probe flooding valid answers unasked beside a healthy station, against
# the same host without it: about two and a half minutes, so a target to run
# by hand (cmake --build . --target bench_flood), never part of ctest.
find_package(Python3 COMPONENTS Interpreter)
if(TARGET qzhost AND TARGET QZWeatherHMP AND Python3_Interpreter_FOUND)
  add_custom_target(bench_flood
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/flood/run_flood.py --qzhost $<TARGET_FILE:qzhost>
    DEPENDS qzhost QZWeatherHMP
    USES_TERMINAL
    COMMENT "qzhost flood run, about two and a half minutes")
endif()
