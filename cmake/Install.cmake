# `cmake --install build/default` puts the host, the simulator, the module
# and the libraries they share under one prefix; qzhost finds the module in
# ../lib beside its own folder, as it does in the build tree.
include(GNUInstallDirs)

set(QZ_INSTALL_PROGRAMS qzhost instrument-sim)
set(QZ_INSTALL_LIBRARIES
  QZWeatherHMP qzwindowing qzkernel qzeventlog qzdriverloader qzconnsheet qzterminal qzhost-mqtt qzhost-http qzhost-terminal)

foreach(target ${QZ_INSTALL_PROGRAMS})
  if(TARGET ${target})
    set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN/../lib")
    install(TARGETS ${target} RUNTIME DESTINATION bin)
  endif()
endforeach()
foreach(target ${QZ_INSTALL_LIBRARIES})
  if(TARGET ${target})
    get_target_property(kind ${target} TYPE)
    if(kind STREQUAL "SHARED_LIBRARY" OR kind STREQUAL "MODULE_LIBRARY")
      set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN")
      install(TARGETS ${target} LIBRARY DESTINATION lib)
    endif()
  endif()
endforeach()

# systemd looks in <prefix>/lib/systemd/system for units of /usr/local. The
# unit names the programs where this prefix puts them.
set(QZ_BINDIR "${CMAKE_INSTALL_FULL_BINDIR}")
configure_file(${CMAKE_SOURCE_DIR}/host/qzhost/qzhost.service.in ${CMAKE_BINARY_DIR}/qzhost.service.build @ONLY)
# The prefix given to cmake --install decides, not the one configured.
install(CODE "
  set(QZ_BINDIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  configure_file(\"${CMAKE_SOURCE_DIR}/host/qzhost/qzhost.service.in\" \"${CMAKE_BINARY_DIR}/qzhost.service\" @ONLY)
")
install(FILES ${CMAKE_BINARY_DIR}/qzhost.service DESTINATION lib/systemd/system)
install(CODE "
  set(QZ_BINDIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  configure_file(\"${CMAKE_SOURCE_DIR}/host/collect/qzhost-collect.service.in\" \"${CMAKE_BINARY_DIR}/qzhost-collect.service\" @ONLY)
")
install(FILES ${CMAKE_BINARY_DIR}/qzhost-collect.service DESTINATION lib/systemd/system)
if(TARGET qzhost_man)
  install(FILES ${CMAKE_BINARY_DIR}/man/qzhost.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()
install(FILES ${CMAKE_SOURCE_DIR}/host/qzhost/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
