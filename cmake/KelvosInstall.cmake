# What `cmake --install` and the package put beside the programs: the manual
# pages, the README and docs/, and examples/ when the tree has it; then the
# Debian package of CPack (`cpack -G DEB` in the build directory).
set(kelvos_man1 kelvo1st kelvo2nd kelvopw kelvos-dbcheck kelvos-dbrepair kelvos-mkbbs)
if(KELVOS_INSTALL_TEST_TOOLS)
  list(APPEND kelvos_man1 kelvos-caller)
endif()
list(TRANSFORM kelvos_man1 PREPEND ${CMAKE_SOURCE_DIR}/man/)
list(TRANSFORM kelvos_man1 APPEND .1)
install(FILES ${kelvos_man1} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# The command processor's page is kept under the name of what it stands in
# for and installed under the program's name.
install(FILES ${CMAKE_SOURCE_DIR}/man/command-processor.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
        RENAME kelvos-comspec.1)
install(FILES ${CMAKE_SOURCE_DIR}/man/kelvos.5 DESTINATION ${CMAKE_INSTALL_MANDIR}/man5)
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY ${CMAKE_SOURCE_DIR}/docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs
        FILES_MATCHING PATTERN "*.md")
if(EXISTS ${CMAKE_SOURCE_DIR}/examples)
  install(DIRECTORY ${CMAKE_SOURCE_DIR}/examples/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples
          USE_SOURCE_PERMISSIONS)
endif()

set(CPACK_PACKAGE_NAME kelvos)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Kelvos")
set(CPACK_PACKAGE_CONTACT "Kelvos maintainers <kelvos@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "BiModem transfers booked in a multi-line BBS's shared databases")
set(CPACK_PACKAGE_DESCRIPTION
    "kelvo1st, kelvo2nd and kelvopw, run by a BBS's batch files around BiModem, with\n"
    "the sysop's tools kelvos-dbcheck, kelvos-dbrepair, kelvos-comspec and kelvos-mkbbs.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The libraries the programs link against, found by dpkg-shlibdeps where it
# is installed; otherwise the C and C++ run-time libraries of Debian 12.
find_program(KELVOS_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(KELVOS_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.34), libgcc-s1 (>= 3.0), libstdc++6 (>= 12)")
endif()
include(CPack)
