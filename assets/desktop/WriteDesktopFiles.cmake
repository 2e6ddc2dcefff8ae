# SPDX-License-Identifier: MIT
# Run at install time: writes the desktop entry and the file-manager actions
# with the absolute paths of the programs under the prefix being installed to.

# A path as one argument of a desktop entry's Exec key: quoted, with the
# quoting's reserved characters escaped, then escaped again as a key-file
# string; a "%" is doubled so that it is not taken for a field code.
function(pw_exec_argument out path)
  string(REPLACE "\\" "\\\\" arg "${path}")
  string(REPLACE "\"" "\\\"" arg "${arg}")
  string(REPLACE "`" "\\`" arg "${arg}")
  string(REPLACE "$" "\\$" arg "${arg}")
  string(REPLACE "%" "%%" arg "${arg}")
  string(REPLACE "\\" "\\\\" arg "\"${arg}\"")
  set(${out} "${arg}" PARENT_SCOPE)
endfunction()

function(pw_under_prefix out dir)
  if(IS_ABSOLUTE "${dir}")
    set(${out} "${dir}" PARENT_SCOPE)
  else()
    set(${out} "${CMAKE_INSTALL_PREFIX}/${dir}" PARENT_SCOPE)
  endif()
endfunction()

pw_under_prefix(bindir "${PW_INSTALL_BINDIR}")
pw_under_prefix(libexecdir "${PW_INSTALL_LIBEXECDIR}")
pw_exec_argument(PW_PROGRAM_EXEC "${bindir}/parcelwright")
pw_exec_argument(PW_ZIP_EACH_EXEC "${libexecdir}/zip-each-file")
string(REPLACE "\\" "\\\\" PW_PROGRAM_PATH "${bindir}/parcelwright")

# Written to a folder of this destination's own, so that installs to other
# places at the same time (a package being built) cannot swap their files.
string(SHA1 destination "$ENV{DESTDIR}|${CMAKE_INSTALL_PREFIX}")
set(stage "${PW_DESKTOP_STAGE}/${destination}")
configure_file("${PW_DESKTOP_SOURCE}/parcelwright-zip-each.desktop.in"
               "${stage}/parcelwright-zip-each.desktop" @ONLY)
configure_file("${PW_DESKTOP_SOURCE}/parcelwright-zip-each.nemo_action.in"
               "${stage}/parcelwright-zip-each.nemo_action" @ONLY)

# file(INSTALL) is what install() itself runs: DESTDIR and the manifest of
# installed files are taken care of.
pw_under_prefix(datadir "${PW_INSTALL_DATADIR}")
if(PW_BUILD_WINDOW)
  configure_file("${PW_DESKTOP_SOURCE}/${PW_APP_ID}.desktop.in" "${stage}/${PW_APP_ID}.desktop" @ONLY)
  file(INSTALL DESTINATION "${datadir}/applications" TYPE FILE
       FILES "${stage}/${PW_APP_ID}.desktop")
endif()
# Dolphin reads only service menus that may be executed.
file(INSTALL DESTINATION "${datadir}/kio/servicemenus" TYPE PROGRAM
     FILES "${stage}/parcelwright-zip-each.desktop")
file(INSTALL DESTINATION "${datadir}/nemo/actions" TYPE FILE
     FILES "${stage}/parcelwright-zip-each.nemo_action")
# The spool watcher's unit template, for the system's service manager and for users' own.
set(PW_BATCH_PATH "${bindir}/parcelwright-batch")
configure_file("${PW_DESKTOP_SOURCE}/parcelwright-watch@.service.in"
               "${stage}/parcelwright-watch@.service" @ONLY)
foreach(manager system user)
  file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/lib/systemd/${manager}" TYPE FILE
       FILES "${stage}/parcelwright-watch@.service")
endforeach()
file(REMOVE_RECURSE "${stage}")
