# The header-only libraries of the host (Debian's nlohmann-json and CLI11)
# for the cross build: a directory in the build tree holds links to just
# their two folders, so that the rest of /usr/include (Linux's own headers)
# stays off the Windows compiler's path.
set(TERVAK_HOSTED_INCLUDE ${CMAKE_BINARY_DIR}/hosted-include)
file(MAKE_DIRECTORY ${TERVAK_HOSTED_INCLUDE})
foreach(dir nlohmann CLI)
  if(NOT EXISTS /usr/include/${dir})
    message(FATAL_ERROR "/usr/include/${dir} is missing: run scripts/deps.sh")
  endif()
  file(CREATE_LINK /usr/include/${dir} ${TERVAK_HOSTED_INCLUDE}/${dir} SYMBOLIC)
endforeach()

add_library(tervak_hosted_json INTERFACE)
target_include_directories(tervak_hosted_json SYSTEM INTERFACE ${TERVAK_HOSTED_INCLUDE})
add_library(nlohmann_json::nlohmann_json ALIAS tervak_hosted_json)
add_library(tervak_hosted_cli11 INTERFACE)
target_include_directories(tervak_hosted_cli11 SYSTEM INTERFACE ${TERVAK_HOSTED_INCLUDE})
add_library(CLI11::CLI11 ALIAS tervak_hosted_cli11)
