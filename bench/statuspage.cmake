# qzhost with 1,000 simulated stations and a day of history each, with and
# without --http: the page's and /metrics' response times and the host's
# CPU and memory. A few minutes of wall time, so a target to run by hand
# (cmake --build . --target bench_statuspage), never part of ctest.
find_package(Python3 COMPONENTS Interpreter)
if(TARGET qzhost AND TARGET QZWeatherHMP AND Python3_Interpreter_FOUND)
  add_custom_target(bench_statuspage
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/statuspage/run_page.py --qzhost $<TARGET_FILE:qzhost>
    DEPENDS qzhost QZWeatherHMP
    USES_TERMINAL
    COMMENT "status page bench, about three minutes")
endif()
