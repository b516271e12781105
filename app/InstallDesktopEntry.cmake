# Runs at install time (included by the install script): writes the desktop
# entry for the prefix being installed to and installs it. Expects ORV_BINDIR,
# ORV_DATADIR, ORV_DESKTOP_TEMPLATE and ORV_DESKTOP_STAGING.
set(_exec "${CMAKE_INSTALL_PREFIX}/${ORV_BINDIR}/orvalis")
set(ORV_DESKTOP_TRYEXEC "${_exec}")
set(ORV_DESKTOP_EXEC "${_exec}")
if(_exec MATCHES "[^A-Za-z0-9/._+-]")
  # A quoted Exec argument escapes " ` $ and \ with a backslash; % is doubled.
  string(REGEX REPLACE "([\"`$\\\\])" "\\\\\\1" _quoted "${_exec}")
  string(REPLACE "%" "%%" _quoted "${_quoted}")
  set(ORV_DESKTOP_EXEC "\"${_quoted}\"")
endif()
# Both are desktop-entry strings, where a backslash is written doubled.
string(REPLACE "\\" "\\\\" ORV_DESKTOP_EXEC "${ORV_DESKTOP_EXEC}")
string(REPLACE "\\" "\\\\" ORV_DESKTOP_TRYEXEC "${ORV_DESKTOP_TRYEXEC}")
configure_file("${ORV_DESKTOP_TEMPLATE}" "${ORV_DESKTOP_STAGING}/orvalis.desktop" @ONLY)
file(INSTALL "${ORV_DESKTOP_STAGING}/orvalis.desktop" DESTINATION "${CMAKE_INSTALL_PREFIX}/${ORV_DATADIR}/applications")
