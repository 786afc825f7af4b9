# What `cmake --install` lays out, and the Debian package CPack makes of it
# (scripts/package). Installing and packaging take the programs as built:
# they build nothing themselves (scripts/package builds first).
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

install(TARGETS kvelto kvelto-cli kvelto-sim kvelto-regsvr Tabulo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The terminal module and the CE file actions, private to the programs.
install(TARGETS Mirtel Cedrol LIBRARY DESTINATION ${KVELTO_LIBDIR})
# The stand-ins of the outside objects kvelto-sim's demo binds (the network
# scale maker's object, the CE companion), beside them; bound only where the
# demo registers or copies them.
install(TARGETS Larm_TCP_Dll FakeKveltoCE LIBRARY DESTINATION ${KVELTO_LIBDIR})
# The class registry of the installed objects: the terminal module's, bound
# by name without a per-user registration. Its library names are relative
# to it. The build tree gets one at the same place relative to its programs
# (src/app, src/cli), naming the module the build made.
set(installed_classes "ZtMiniPos.Offline=$<TARGET_FILE_NAME:Mirtel>|Offline\nZtMiniPos.ModuleInfo=$<TARGET_FILE_NAME:Mirtel>|ModuleInfo\n")
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/installed/classes.txt CONTENT "${installed_classes}")
install(FILES ${CMAKE_BINARY_DIR}/installed/classes.txt DESTINATION ${KVELTO_LIBDIR})
get_filename_component(build_classes ${CMAKE_BINARY_DIR}/src/app/${KVELTO_INSTALLED_CLASSES} ABSOLUTE)
file(GENERATE OUTPUT ${build_classes}
     CONTENT "ZtMiniPos.Offline=$<TARGET_FILE:Mirtel>|Offline\nZtMiniPos.ModuleInfo=$<TARGET_FILE:Mirtel>|ModuleInfo\n")

# The built-in report templates (the program has them inside too; these are
# the ones to copy into a work folder's Reports/ and change) and the help.
set(KVELTO_DATADIR ${CMAKE_INSTALL_DATADIR}/kvelto)
file(GLOB report_templates ${CMAKE_SOURCE_DIR}/src/reports/templates/*.frf)
install(FILES ${report_templates} ${CMAKE_SOURCE_DIR}/src/reports/templates/README.md
        DESTINATION ${KVELTO_DATADIR}/reports)
install(FILES ${CMAKE_SOURCE_DIR}/src/app/resources/help/Kvelto.html ${CMAKE_SOURCE_DIR}/README.md
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/kvelto)
install(FILES ${CMAKE_SOURCE_DIR}/examples/automation.py ${CMAKE_SOURCE_DIR}/examples/automation.sh
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/kvelto/examples
        PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_PACKAGE_NAME kvelto)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Kvelto developers")
set(CPACK_PACKAGE_CONTACT "The Kvelto developers <kvelto@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "manager of the product bases held in retail devices")
set(CPACK_PACKAGE_DESCRIPTION "Kvelto reads, edits and writes the product bases of barcode data terminals,\n\
cash registers, receipt printers, label and network scales, a POS terminal\n\
and CE handhelds, reads their accounting and control tapes, exchanges\n\
product files and prints reports and labels. kvelto-cli does the same from\n\
scripts, a D-Bus automation server serves other programs, and kvelto-sim\n\
emulates the devices.")
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The install step sees the package's prefix (the activation file names
# the installed program by its full path).
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
# The libraries the programs link, found by dpkg-shlibdeps; what they need
# besides: Qt's own translations for its dialogs, a font for reports, the
# session bus for automation.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/cedrol ${CMAKE_BINARY_DIR}/mirtel)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-translations-l10n, fonts-dejavu-core, dbus-user-session | dbus-x11, xdg-utils")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "python3-dbus")
include(CPack)
