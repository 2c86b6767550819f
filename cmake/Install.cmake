# The installed suite and its Debian package. `cmake --install build --prefix P` (DESTDIR honoured)
# lays out:
#   P/bin                      the programs (the player also as `vossdel`)
#   P/lib/quenbar              the suite's shared libraries and driver modules, found through the
#                              programs' RPATH and loaded by name from there; also the player's
#                              program folder ("VSL.exe", its manifest) that the installation keys name
#   P/share/quenbar            help pages, the driver package's recorder id list
#   P/share/applications, P/share/icons/hicolor, /etc/xdg/autostart (for P=/usr)
#                              the player's menu entry, the icons, the detector's start with the session
#   P/lib/systemd/user         devhost --usb as a user service, started with the session
#   P/lib/udev/rules.d         the device rule for the recorders the package lists
# The installed tree needs nothing from the source or build tree.
include(GNUInstallDirs)

set(QUENBAR_VERSION ${PROJECT_VERSION})
set(QUENBAR_INSTALL_LIBDIR lib/quenbar) # platform/base/state_root.h: kPrivateLibFolder
set(QUENBAR_INSTALL_DATADIR share/quenbar) # kDataFolder
set(QUENBAR_INSTALL_DOCDIR share/doc/quenbar)
set(QUENBAR_SERVICE quenbar-devhost.service)

function(quenbar_install_rules)
  set(programs devhost vsl lookwell fendrix fendrix-install quenbar-install)
  # The recorder families' libraries, the decoder and converter, the storage and command layers, the
  # WAV-family driver, and the simulated recorders of devhost's embedded default.
  set(libraries TMXUSB bkusb kq70usb tlv_dec Ratefold kestrom zelapi zelqbdvr wav_recorder_module
      dss_driver_module rt5usb_sim_module)
  # The platform's services that every program and library of a process shares.
  get_property(platform GLOBAL PROPERTY QUENBAR_PLATFORM_LIBRARIES)
  list(APPEND libraries ${platform})
  # What the package needs built, and nothing else (the package preset builds this target).
  add_custom_target(quenbar_installed)
  foreach(target IN LISTS programs libraries)
    if(NOT TARGET ${target})
      message(STATUS "Not installed: ${target} (not part of this build)")
      continue()
    endif()
    add_dependencies(quenbar_installed ${target})
    # Linked with the RPATH they are installed with, never edited by CMake at install: to make room
    # for that edit CMake pads the build tree's RPATH with a ':', an empty entry, which the loader
    # takes for the working folder. A library finds the others beside it in both trees; a
    # program's RPATH in the build tree also names the installed folder, which does not exist
    # there and keeps room for the installed RPATH that the install writes over it.
    get_target_property(type ${target} TYPE)
    set_target_properties(${target} PROPERTIES BUILD_WITH_INSTALL_RPATH ON)
    if(type STREQUAL "EXECUTABLE")
      set(installed "$ORIGIN/../${QUENBAR_INSTALL_LIBDIR}")
      set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN/../lib:${installed}")
      install(TARGETS ${target} RUNTIME DESTINATION bin)
      install(CODE "file(RPATH_SET FILE \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin/$<TARGET_FILE_NAME:${target}>\"
                                   NEW_RPATH \"\\\$ORIGIN/../${QUENBAR_INSTALL_LIBDIR}\")")
    else()
      set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN")
      install(TARGETS ${target} LIBRARY DESTINATION ${QUENBAR_INSTALL_LIBDIR})
    endif()
  endforeach()

  # The links: the player under the name a user types, and "VSL.exe" in the program folder, where
  # the detector's rows start the player.
  set(links ${CMAKE_BINARY_DIR}/install-links)
  file(MAKE_DIRECTORY ${links}/bin ${links}/lib ${links}/wants)
  file(CREATE_LINK vsl ${links}/bin/vossdel SYMBOLIC)
  file(CREATE_LINK ../../bin/vsl ${links}/lib/VSL.exe SYMBOLIC)
  file(CREATE_LINK ../${QUENBAR_SERVICE} ${links}/wants/${QUENBAR_SERVICE} SYMBOLIC)
  install(FILES ${links}/bin/vossdel DESTINATION bin)
  install(FILES ${links}/lib/VSL.exe ${CMAKE_SOURCE_DIR}/programs/vsl/VSL.manifest
          DESTINATION ${QUENBAR_INSTALL_LIBDIR})

  install(FILES ${CMAKE_SOURCE_DIR}/player/res/help/VSL.html ${CMAKE_SOURCE_DIR}/lookwell/windows/help/Lookwell2.html
          DESTINATION ${QUENBAR_INSTALL_DATADIR}/help)
  set(package ${CMAKE_SOURCE_DIR}/programs/fendrix/package/recorders.usbids)
  install(FILES ${package} DESTINATION ${QUENBAR_INSTALL_DATADIR})

  set(source ${CMAKE_SOURCE_DIR}/packaging)
  set(out ${CMAKE_BINARY_DIR}/packaging)
  # The entries name the programs by their installed paths, so they are written when the prefix is
  # known: at install time. The autostart entry goes to the system's XDG folder (/etc for /usr).
  install(CODE "
    set(QUENBAR_BINDIR \"\${CMAKE_INSTALL_PREFIX}/bin\")
    set(QUENBAR_DOCDIR \"\${CMAKE_INSTALL_PREFIX}/${QUENBAR_INSTALL_DOCDIR}\")
    # A folder of this install's own, so that installs into other trees at the same time do not meet.
    string(MD5 key \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
    set(generated \"${out}/install-\${key}\")
    foreach(entry vossdel.desktop lookwell.desktop ${QUENBAR_SERVICE})
      configure_file(${source}/\${entry}.in \${generated}/\${entry} @ONLY)
    endforeach()
    # file(INSTALL) puts DESTDIR in front of these itself.
    set(prefix \"\${CMAKE_INSTALL_PREFIX}\")
    if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
      set(etc /etc)
    else()
      set(etc \"\${prefix}/etc\")
    endif()
    file(INSTALL \${generated}/vossdel.desktop DESTINATION \${prefix}/${CMAKE_INSTALL_DATADIR}/applications)
    file(INSTALL \${generated}/lookwell.desktop DESTINATION \${etc}/xdg/autostart)
    file(INSTALL \${generated}/${QUENBAR_SERVICE} DESTINATION \${prefix}/lib/systemd/user)
    file(REMOVE_RECURSE \${generated})
  ")
  install(FILES ${source}/icons/vossdel.svg ${source}/icons/lookwell.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
  install(FILES ${links}/wants/${QUENBAR_SERVICE} DESTINATION lib/systemd/user/default.target.wants)

  # The device rule for the ids the package lists, with the lines fendrix-install writes for ids added
  # later (programs/fendrix/driver_installer.h: kRuleActions).
  set(actions "MODE=\"0660\", GROUP=\"plugdev\", TAG+=\"uaccess\", TAG+=\"systemd\", ENV{SYSTEMD_USER_WANTS}+=\"${QUENBAR_SERVICE}\"")
  string(CONCAT rules "# Recorders the package lists (recorders.usbids): the user's group and the user at the seat\n"
         "# may open them, and plugging one in starts the user's driver host.\n")
  file(STRINGS ${package} lines)
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "#.*" "" line "${line}")
    string(REGEX MATCHALL "0[xX][0-9a-fA-F]+:0[xX][0-9a-fA-F]+" pairs "${line}")
    foreach(pair IN LISTS pairs)
      string(REGEX MATCH "0[xX]([0-9a-fA-F]+):0[xX]([0-9a-fA-F]+)" _ "${pair}")
      set(vendor 0000${CMAKE_MATCH_1})
      set(product 0000${CMAKE_MATCH_2})
      string(LENGTH "${vendor}" n)
      math(EXPR n "${n} - 4")
      string(SUBSTRING "${vendor}" ${n} 4 vendor)
      string(LENGTH "${product}" n)
      math(EXPR n "${n} - 4")
      string(SUBSTRING "${product}" ${n} 4 product)
      string(TOLOWER "${vendor}" vendor)
      string(TOLOWER "${product}" product)
      string(APPEND rules "SUBSYSTEM==\"usb\", ATTR{idVendor}==\"${vendor}\", ATTR{idProduct}==\"${product}\", ${actions}\n")
    endforeach()
  endforeach()
  file(WRITE ${out}/70-quenbar-package.rules "${rules}")
  install(FILES ${out}/70-quenbar-package.rules DESTINATION lib/udev/rules.d)

  install(FILES ${CMAKE_SOURCE_DIR}/README.md ${source}/copyright DESTINATION ${QUENBAR_INSTALL_DOCDIR})
  install(FILES ${source}/lintian/quenbar DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides)
  set(QUENBAR_PACKAGE_VERSION ${QUENBAR_VERSION}-1)
  configure_file(${source}/changelog ${out}/changelog.Debian @ONLY)
  add_custom_command(OUTPUT ${out}/changelog.Debian.gz
    COMMAND gzip -9nf -k ${out}/changelog.Debian
    DEPENDS ${out}/changelog.Debian)
  set(pages ${out}/changelog.Debian.gz)
  foreach(program IN ITEMS vsl lookwell devhost fendrix fendrix-install quenbar-install)
    # The page's header names the suite's version.
    configure_file(${source}/man/${program}.1 ${out}/${program}.1 @ONLY)
    add_custom_command(OUTPUT ${out}/${program}.1.gz
      COMMAND gzip -9n -c ${out}/${program}.1 > ${out}/${program}.1.gz
      DEPENDS ${out}/${program}.1)
    list(APPEND pages ${out}/${program}.1.gz)
    install(FILES ${out}/${program}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endforeach()
  file(CREATE_LINK vsl.1.gz ${links}/vossdel.1.gz SYMBOLIC)
  install(FILES ${links}/vossdel.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  add_custom_target(quenbar_changelog ALL DEPENDS ${pages})
  add_dependencies(quenbar_installed quenbar_changelog)
  install(FILES ${out}/changelog.Debian.gz DESTINATION ${QUENBAR_INSTALL_DOCDIR})
  # The autostart entry is the one file in /etc: a conffile, so a user's change of it survives updates.
  file(WRITE ${out}/conffiles "/etc/xdg/autostart/lookwell.desktop\n")

  quenbar_package()
  quenbar_installed_suite_test()
  quenbar_version_test()
endfunction()

# The one version, compared in every place that shows it (programs/quenbar-install/version_test.cpp).
function(quenbar_version_test)
  set(programs devhost vsl lookwell fendrix fendrix-install quenbar-install)
  foreach(program IN LISTS programs)
    if(NOT TARGET ${program})
      return()
    endif()
  endforeach()
  quenbar_test(NAME version_test SOURCES ${CMAKE_SOURCE_DIR}/programs/quenbar-install/version_test.cpp
               LIBS install_keys)
  target_include_directories(version_test PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_definitions(version_test PRIVATE QUENBAR_PROJECT_VERSION="${PROJECT_VERSION}"
                             QUENBAR_BUILD_DIR="${CMAKE_BINARY_DIR}")
  add_dependencies(version_test ${programs} quenbar_changelog)
endfunction()

# The Debian package: `cpack --config build-package/CPackConfig.cmake` after the package preset's
# build (scripts/package.sh).
function(quenbar_package)
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGE_NAME quenbar)
  set(CPACK_PACKAGE_VERSION ${QUENBAR_VERSION})
  set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  # The install step runs with the package's prefix and a staging DESTDIR, so the entries and the
  # autostart folder name the paths the package installs.
  set(CPACK_SET_DESTDIR ON)
  set(CPACK_INSTALL_PREFIX /usr)
  set(CPACK_PACKAGE_CONTACT "Quenbar developers <quenbar@example.org>")
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "player, detector and driver host for USB voice recorders")
  set(CPACK_PACKAGE_DESCRIPTION "The Quenbar recorder suite. The player lists, transfers, plays and
records a recorder's voice files as IMA ADPCM WAV files; the resident detector
starts it when a recorder is plugged in; the driver host serves the recorders
(started with the session as a user service); the driver setup adds the ids
of further recorders.")
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION sound)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # Qt's own texts in Japanese, the windows' Japanese font, the desktop's handler that opens the help
  # pages, and the speech of the simulated recorders.
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-translations-l10n, fonts-ipafont-gothic | fonts-vlgothic, xdg-utils, espeak-ng")
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_SOURCE_DIR}/packaging/postinst ${CMAKE_SOURCE_DIR}/packaging/postrm
      ${CMAKE_BINARY_DIR}/packaging/conffiles)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  set(CPACK_STRIP_FILES ON)
  set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR}/package)
  include(CPack)
endfunction()

# The installed suite end to end: installed into a temporary DESTDIR and run from there with the
# build tree's programs off the PATH (programs/quenbar-install/installed_suite_test.cpp).
function(quenbar_installed_suite_test)
  quenbar_needs(withAll WHAT "the installed suite's end-to-end test" ROOMS driver/tmxusb sim player/windows lookwell)
  if(NOT withAll OR NOT TARGET lookwell OR NOT TARGET vsl)
    return()
  endif()
  quenbar_test(NAME installed_suite_test SOURCES ${CMAKE_SOURCE_DIR}/programs/quenbar-install/installed_suite_test.cpp
               LIBS platform_keys platform_os platform_win proto LABELS integration TIMEOUT 300)
  target_include_directories(installed_suite_test PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_definitions(installed_suite_test PRIVATE QUENBAR_CMAKE="${CMAKE_COMMAND}"
                             QUENBAR_BUILD_DIR="${CMAKE_BINARY_DIR}" QUENBAR_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  set(installed devhost vsl lookwell fendrix fendrix-install quenbar-install TMXUSB bkusb kq70usb tlv_dec Ratefold
      kestrom zelapi zelqbdvr wav_recorder_module dss_driver_module rt5usb_sim_module quenbar_changelog)
  foreach(target IN LISTS installed)
    if(TARGET ${target})
      add_dependencies(installed_suite_test ${target})
    endif()
  endforeach()
endfunction()
