# One static library per module. Sources are the module folder's own .cpp files
# (not its subfolders, which are modules of their own), so adding a file needs no
# CMake edit.
function(orv_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)
  if(ORV_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# orv_module(NAME <target> [DEPS <targets...>] [PRIVATE_DEPS <targets...>] [PUBLIC_DEFS <defs...>])
# DEPS are what the module's headers include, so its users see them too;
# PRIVATE_DEPS are used by its sources only. tests/build checks every project
# include against these declarations.
function(orv_module)
  cmake_parse_arguments(M "" "NAME" "DEPS;PRIVATE_DEPS;PUBLIC_DEFS" ${ARGN})
  file(GLOB _srcs CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/*.h")
  add_library(${M_NAME} STATIC ${_srcs})
  # One include root for the whole project: every include names its module
  # ("OVSSH/SSHLauncher.h"), so a reader sees the layer from the include list.
  target_include_directories(${M_NAME} PUBLIC "${PROJECT_SOURCE_DIR}")
  target_link_libraries(${M_NAME} PUBLIC ${M_DEPS} PRIVATE ${M_PRIVATE_DEPS})
  if(M_PUBLIC_DEFS)
    target_compile_definitions(${M_NAME} PUBLIC ${M_PUBLIC_DEFS})
  endif()
  orv_warnings(${M_NAME})
endfunction()

# orv_folder_rule(<folder> [MAY_INCLUDE <folders...>])
# Layers inside one module, called in the module's CMakeLists.txt: the files in
# <folder> include, of the module's other folders, only those named after
# MAY_INCLUDE ("." names the module's own top-level files), and without
# MAY_INCLUDE none of them. A folder without a rule may include any of them. Only
# the first level of subfolders counts (Files/X/… is Files). tests/build reads
# these calls and checks every include against them; here a folder name that does
# not exist stops the configuration, so a typo never turns a rule off.
function(orv_folder_rule folder)
  cmake_parse_arguments(R "" "" "MAY_INCLUDE" ${ARGN})
  if(R_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "orv_folder_rule(${folder}): unexpected ${R_UNPARSED_ARGUMENTS}")
  endif()
  foreach(_f IN LISTS folder R_MAY_INCLUDE)
    if(NOT _f STREQUAL "." AND (_f MATCHES "/" OR NOT IS_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}/${_f}"))
      message(FATAL_ERROR "orv_folder_rule(${folder}): ${_f} is not a folder of ${CMAKE_CURRENT_SOURCE_DIR}")
    endif()
  endforeach()
endfunction()

# orv_test(NAME <target> LABELS <labels...> DEPS <targets...> [SOURCES <files...>] [GUI]
#          [SERIAL <regex>] [LONG <regex>])
# Sources default to every .cpp in the calling test folder. Every test carries its
# area's label; tests that need the harness also carry "harness". GUI tests get a
# main with a QApplication, the others a QCoreApplication. Tests whose names match
# the SERIAL regular expression run alone (for example those that own the display's
# clipboard, which every other client on the display can take away). Tests whose
# names match LONG get a limit of their own, three times the suite's 300 s: large
# round trips under the sanitizers that a busy machine can stretch past the default.
function(orv_test)
  cmake_parse_arguments(T "GUI" "NAME;SERIAL;LONG" "LABELS;DEPS;SOURCES" ${ARGN})
  if(NOT T_SOURCES)
    file(GLOB T_SOURCES CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  if(T_GUI)
    set(_main OVTestGuiMain)
  else()
    set(_main OVTestMain)
  endif()
  target_link_libraries(${T_NAME} PRIVATE ${T_DEPS} ${_main} OVTestSupport GTest::gtest GTest::gmock)
  orv_warnings(${T_NAME})
  gtest_discover_tests(${T_NAME}
    DISCOVERY_TIMEOUT 300
    DISCOVERY_MODE PRE_TEST)
  # gtest_discover_tests() flattens a list of labels into separate properties, so
  # only the first would stick; give the discovered tests all of them afterwards.
  set(_labels_file "${CMAKE_CURRENT_BINARY_DIR}/${T_NAME}_labels.cmake")
  file(WRITE "${_labels_file}"
    "foreach(t IN LISTS ${T_NAME}_TESTS)\n"
    "  set_tests_properties(\"\${t}\" PROPERTIES LABELS \"${T_LABELS}\")\n"
    "  if(NOT \"${T_SERIAL}\" STREQUAL \"\" AND \"\${t}\" MATCHES \"${T_SERIAL}\")\n"
    "    set_tests_properties(\"\${t}\" PROPERTIES RUN_SERIAL TRUE)\n"
    "  endif()\n"
    "  if(NOT \"${T_LONG}\" STREQUAL \"\" AND \"\${t}\" MATCHES \"${T_LONG}\")\n"
    "    set_tests_properties(\"\${t}\" PROPERTIES TIMEOUT 900)\n"
    "  endif()\n"
    "endforeach()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${_labels_file}")
endfunction()
