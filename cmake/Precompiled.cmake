# Precompiled headers: every test program parses GoogleTest, every window file Qt Widgets, every
# other file the same standard headers; on a machine of two cores those parses alone cost minutes
# a build. Each set of headers is compiled once, by a small donor target, and the targets that
# parse it reuse the donor's result.
#
# GCC takes a precompiled header only when it was made with the same code model (-fPIC/-fPIE) and
# optimisation as the file that uses it, so each donor is a target of the same kind as the ones it
# serves. CMake adds -Winvalid-pch: a header that does not fit is reported, an error with -Werror.
# Definitions a target adds of its own (QT_TESTLIB_LIB, QUENBAR_TEST_LOGIND, ...) do no harm as
# long as the precompiled headers never read them.
#
# ccache caches files built this way only when told the precompiled header may stand for the
# headers' text (the sloppiness set where the launcher is chosen, in the top CMakeLists).

set(QUENBAR_PCH_DIR ${CMAKE_SOURCE_DIR}/cmake/pch)

# Which Qt `target` links, directly or through the libraries it links: WIDGETS, OTHER (Qt without
# its widgets) or "" (none).
function(quenbar_links_qt target out)
  set(pending ${target})
  set(seen "")
  set(found "")
  while(pending)
    list(POP_FRONT pending item)
    string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" item "${item}")
    # Qt's targets are imported where a folder finds Qt, so they are told by name.
    if(item STREQUAL "Qt6::Widgets")
      set(${out} WIDGETS PARENT_SCOPE)
      return()
    elseif(item MATCHES "^Qt6::")
      set(found OTHER)
    endif()
    if(item IN_LIST seen OR NOT TARGET ${item})
      continue()
    endif()
    list(APPEND seen ${item})
    get_target_property(imported ${item} IMPORTED)
    get_target_property(type ${item} TYPE)
    set(links "")
    if(NOT imported AND NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(links ${item} LINK_LIBRARIES)
    endif()
    get_target_property(interfaceLinks ${item} INTERFACE_LINK_LIBRARIES)
    foreach(link IN LISTS links interfaceLinks)
      if(link)
        list(APPEND pending ${link})
      endif()
    endforeach()
  endwhile()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

# quenbar_pch_donor(name kind header FOR target... [LIBS lib...]): a donor target `name` of `kind`
# (TEST, an executable compiled as test programs are; PROGRAM, one compiled as other executables
# are; LIBRARY, a static library), linking LIBS for their flags, that compiles `header` for the
# targets FOR, which reuse it. It builds only when one of them does; without targets, no donor.
function(quenbar_pch_donor name kind header)
  cmake_parse_arguments(D "" "" "FOR;LIBS" ${ARGN})
  if(NOT D_FOR)
    return()
  endif()
  set(source ${CMAKE_BINARY_DIR}/${name}.cpp)
  file(CONFIGURE OUTPUT ${source} CONTENT "// Compiles the precompiled headers of ${name}.\nint main() { return 0; }\n")
  if(kind STREQUAL "LIBRARY")
    add_library(${name} STATIC EXCLUDE_FROM_ALL ${source})
  else()
    add_executable(${name} EXCLUDE_FROM_ALL ${source})
  endif()
  target_link_libraries(${name} PRIVATE ${D_LIBS})
  if(kind STREQUAL "TEST")
    target_compile_options(${name} PRIVATE ${QUENBAR_TEST_COMPILE_OPTIONS})
  endif()
  target_precompile_headers(${name} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${header}>)
  foreach(target IN LISTS D_FOR)
    target_precompile_headers(${target} REUSE_FROM ${name})
  endforeach()
endfunction()

# Called at the end of the configure: test programs reuse the test headers (with Qt's when they
# link the windows), libraries of window code reuse Qt's, every other library and program
# the standard headers.
function(quenbar_precompiled_headers)
  quenbar_collect_targets(${CMAKE_SOURCE_DIR} targets)
  set(testPrograms "")
  set(qtTestPrograms "")
  set(qtLibraries "")
  set(libraries "")
  set(programs "")
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    get_target_property(isTest ${target} QUENBAR_TEST_PROGRAM)
    if(type STREQUAL "INTERFACE_LIBRARY" OR type STREQUAL "UTILITY")
      continue()
    endif()
    quenbar_links_qt(${target} qt)
    if(qt STREQUAL "OTHER")
      # Qt without its widgets: flags of their own, too few such targets to need a donor.
      continue()
    elseif(isTest AND qt)
      list(APPEND qtTestPrograms ${target})
    elseif(isTest)
      list(APPEND testPrograms ${target})
    elseif(qt AND type MATCHES "^(STATIC|SHARED)_LIBRARY$")
      list(APPEND qtLibraries ${target})
    elseif(qt)
      # The window programs are one file each: a shared header would only make them wait for it.
      continue()
    elseif(type MATCHES "^(STATIC|SHARED|MODULE|OBJECT)_LIBRARY$")
      list(APPEND libraries ${target})
    elseif(type STREQUAL "EXECUTABLE")
      list(APPEND programs ${target})
    endif()
  endforeach()

  if(qtTestPrograms OR qtLibraries)
    find_package(Qt6 REQUIRED COMPONENTS Widgets)
  endif()
  quenbar_pch_donor(quenbar_pch_tests TEST ${QUENBAR_PCH_DIR}/test.h
                    FOR ${testPrograms} LIBS GTest::gtest GTest::gmock)
  quenbar_pch_donor(quenbar_pch_qt_tests TEST ${QUENBAR_PCH_DIR}/qt_test.h
                    FOR ${qtTestPrograms} LIBS GTest::gtest GTest::gmock Qt6::Widgets)
  quenbar_pch_donor(quenbar_pch_qt LIBRARY ${QUENBAR_PCH_DIR}/qt.h FOR ${qtLibraries} LIBS Qt6::Widgets)
  # Libraries of every kind share one code model (-fPIC); programs, helpers and benchmarks theirs.
  quenbar_pch_donor(quenbar_pch_std LIBRARY ${QUENBAR_PCH_DIR}/std.h FOR ${libraries})
  quenbar_pch_donor(quenbar_pch_std_programs PROGRAM ${QUENBAR_PCH_DIR}/std.h FOR ${programs})
endfunction()
