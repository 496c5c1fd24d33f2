# `cmake --install build --prefix P` lays out the app: P/bin/velmod, P/bin/velmo, and the hub's
# systemd user unit P/lib/systemd/user/io.velmodassik.hub.service, whose ExecStart names the
# velmod of P. The unit is written at install time, so any --prefix gets its own.
install(TARGETS velmod velmo RUNTIME DESTINATION bin)
install(CODE "set(VELMO_HUB_UNIT_TEMPLATE \"${PROJECT_SOURCE_DIR}/Platform/LoginServices/io.velmodassik.hub.service.in\")")
install(CODE [[
  # systemd reads "\" escapes, quotes, "%" specifiers and "$" variables in ExecStart.
  set(exec "${CMAKE_INSTALL_PREFIX}/bin/velmod")
  string(REPLACE "\\" "\\\\" exec "${exec}")
  string(REPLACE "\"" "\\\"" exec "${exec}")
  string(REPLACE "%" "%%" exec "${exec}")
  string(REPLACE "$" "$$" exec "${exec}")
  set(VELMO_HUB_EXEC "\"${exec}\"")
  set(unit "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/lib/systemd/user/io.velmodassik.hub.service")
  message(STATUS "Installing: ${unit}")
  configure_file("${VELMO_HUB_UNIT_TEMPLATE}" "${unit}" @ONLY)
]])

# The Hermes plug-in that agent setup copies into Hermes' plug-in folder:
# P/share/velmo-dassik/hermes-plugin/velmo-dassik.
install(DIRECTORY "${PROJECT_SOURCE_DIR}/VelmoMacUI/Resources/hermes-plugin/velmo-dassik"
        DESTINATION share/velmo-dassik/hermes-plugin
        PATTERN __pycache__ EXCLUDE)

# The agents' logo images: P/share/velmo-dassik/Velmo_VelmoAgentLogos.bundle/agent-<id>.png.
install(DIRECTORY "${PROJECT_SOURCE_DIR}/VelmoAgentLogos/Velmo_VelmoAgentLogos.bundle"
        DESTINATION share/velmo-dassik)
