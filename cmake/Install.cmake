# `cmake --install build --prefix P` lays out the app: P/bin/velmod, P/bin/velmo, the tray app
# P/bin/velmo-dassik, the P/libexec/velmo-dassik/velmo-cloud velmo runs, the hub's systemd user unit
# P/lib/systemd/user/io.velmodassik.hub.service, whose ExecStart names the velmod of P, and
# under P/share/velmo-dassik the Hermes plug-in, the agents' logos and the texts. The unit is
# written at install time, so any --prefix gets its own.

# First of all, before anything is copied: a prefix whose velmod systemd cannot run is refused
# by name. systemd takes the program's path literally, "$" included (it expands no variables
# there), but refuses quotes, backslashes and control characters in it, and ignores a line that
# is not UTF-8. A relative prefix is taken from the folder the install runs in, as the files are.
install(CODE [[
  # Not normalized: ".." after a symbolic link goes where the files go only as the kernel reads it.
  set(VELMO_HUB_PROGRAM "${CMAKE_INSTALL_PREFIX}/bin/velmod")
  if(NOT IS_ABSOLUTE "${CMAKE_INSTALL_PREFIX}")
    set(VELMO_HUB_PROGRAM "${CMAKE_CURRENT_SOURCE_DIR}/${VELMO_HUB_PROGRAM}")
  endif()
  string(ASCII 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24 25 26 27 28 29 30 31 127 control)
  set(refused "")
  if(VELMO_HUB_PROGRAM MATCHES "[\"']")
    set(refused "a quote")
  elseif(VELMO_HUB_PROGRAM MATCHES "[\\\\]")
    set(refused "a backslash")
  elseif(VELMO_HUB_PROGRAM MATCHES "[${control}]")
    set(refused "a control character")
  else()
    # UTF-8 checked on the bytes as hexadecimal digits, two to a byte.
    string(HEX "${VELMO_HUB_PROGRAM}" hex)
    set(tail "[89ab][0-9a-f]")
    set(character "[0-7][0-9a-f]|(c[2-9a-f]|d[0-9a-f])${tail}|e0[ab][0-9a-f]${tail}|(e[1-9a-cef])${tail}${tail}")
    string(APPEND character "|ed[89][0-9a-f]${tail}|f0[9ab][0-9a-f]${tail}${tail}|f[1-3]${tail}${tail}${tail}")
    string(APPEND character "|f48[0-9a-f]${tail}${tail}")
    if(NOT hex MATCHES "^(${character})*$")
      set(refused "bytes that are not UTF-8")
    endif()
  endif()
  if(refused)
    # Control characters shown as "\x0a" and so on, so that the prefix reads as one line.
    set(prefix "${CMAKE_INSTALL_PREFIX}")
    foreach(code RANGE 1 127)
      if(code GREATER 31 AND code LESS 127)
        continue()
      endif()
      string(ASCII ${code} character)
      string(HEX "${character}" digits)
      string(REPLACE "${character}" "\\x${digits}" prefix "${prefix}")
    endforeach()
    # The indented line is printed as it is, never wrapped.
    message(FATAL_ERROR "Cannot install into the prefix\n  ${prefix}\nIts path holds ${refused}, which "
                        "systemd refuses in the program path of the hub's unit. Choose another --prefix.")
  endif()
]])

install(TARGETS velmod velmo velmo-dassik RUNTIME DESTINATION bin)
install(TARGETS velmo-cloud RUNTIME DESTINATION libexec/velmo-dassik)
install(CODE "set(VELMO_HUB_UNIT_TEMPLATE \"${PROJECT_SOURCE_DIR}/Platform/LoginServices/io.velmodassik.hub.service.in\")")
install(CODE [[
  # In ExecStart "%" starts a specifier, so it is doubled; the quotes keep spaces in the path.
  string(REPLACE "%" "%%" exec "${VELMO_HUB_PROGRAM}")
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

# The programs' texts, one folder a language: P/share/velmo-dassik/<language>.lproj, which
# the installed programs read before the build's own Resources/.
install(DIRECTORY "${VELMO_RESOURCES_DIR}/" DESTINATION share/velmo-dassik
        FILES_MATCHING PATTERN "*.strings")
