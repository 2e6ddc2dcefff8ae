# SPDX-License-Identifier: MIT
# `cpack -G DEB` in the build folder packs what `cmake --install` puts under
# /usr into one .deb. Depends come from the libraries the programs link
# (dpkg-shlibdeps, from dpkg-dev), plus what no library names.
set(CPACK_PACKAGE_NAME parcelwright)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Parcelwright developers")
set(CPACK_PACKAGE_CONTACT "Parcelwright developers <${PW_SUPPORT_EMAIL}>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "packs each file into a zip archive of its own")
set(CPACK_PACKAGE_DESCRIPTION
    "Parcelwright packs each file of a list into a zip archive of its own:
report.doc becomes report.ZIP in the output folder you pick. Fill the list by
dialog, by a folder's files of one extension, by dropping files and folders,
or by opening them with Parcelwright from a file manager.
parcelwright-batch does the same from the command line, without a display,
on several threads, and file managers get an action that zips each selected
file separately.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
if(PW_BUILD_WINDOW)
  # Qt's libraries only recommend their platform plugins; the window needs one.
  set(CPACK_DEBIAN_PACKAGE_DEPENDS qt6-qpa-plugins)
endif()
# notify-send tells the file-manager action's result; Liberation Sans stands
# in for the window's Arial.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libnotify-bin, fonts-liberation")
if(PW_HOME_PAGE)
  set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${PW_HOME_PAGE})
endif()

include(CPack)
