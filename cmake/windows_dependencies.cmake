# Third-party code for the Windows build, taken from Debian's packages without
# letting the build machine's headers or libraries into a Windows compile.

# nlohmann-json is headers only: a copy of them in a prefix of the build tree,
# so the MinGW command line never names /usr/include.
set(KOVA_JSON_SOURCE /usr/include/nlohmann CACHE PATH "nlohmann-json headers to copy for the Windows build")
set(KOVA_JSON_PREFIX ${CMAKE_BINARY_DIR}/deps/nlohmann-json)
if(NOT EXISTS ${KOVA_JSON_SOURCE}/json.hpp)
  message(FATAL_ERROR "nlohmann-json headers not found in ${KOVA_JSON_SOURCE} (Debian package nlohmann-json3-dev)")
endif()
file(COPY ${KOVA_JSON_SOURCE} DESTINATION ${KOVA_JSON_PREFIX}/include)
add_library(kova_nlohmann_json INTERFACE)
target_include_directories(kova_nlohmann_json SYSTEM INTERFACE ${KOVA_JSON_PREFIX}/include)
add_library(nlohmann_json::nlohmann_json ALIAS kova_nlohmann_json)

# GoogleTest compiled from Debian's source package by the cross compiler.
function(kova_add_googletest)
  set(KOVA_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest source to build for Windows")
  if(NOT EXISTS ${KOVA_GTEST_SOURCE}/CMakeLists.txt)
    message(FATAL_ERROR "GoogleTest source not found in ${KOVA_GTEST_SOURCE} (Debian package googletest)")
  endif()
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory(${KOVA_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  foreach(library gtest gtest_main gmock gmock_main)
    if(NOT TARGET GTest::${library})
      add_library(GTest::${library} ALIAS ${library})
    endif()
  endforeach()
endfunction()
