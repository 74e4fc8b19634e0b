# tervak_manpage(TARGET DESCRIPTION): the program's manual page, section 1,
# installed gzipped. A page written by hand in docs/man/TARGET.1 is used as
# it is; otherwise help2man builds one from the program's --help and
# --version (run with leak checks off, so a sanitizer build makes it too).
find_program(HELP2MAN help2man)

function(tervak_manpage target description)
  set(dir ${CMAKE_BINARY_DIR}/man)
  set(page ${dir}/${target}.1)
  set(by_hand ${CMAKE_SOURCE_DIR}/docs/man/${target}.1)
  if(EXISTS ${by_hand})
    add_custom_command(OUTPUT ${page}.gz
      COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
      COMMAND gzip -9n -c ${by_hand} > ${page}.gz
      DEPENDS ${by_hand})
  elseif(HELP2MAN)
    add_custom_command(OUTPUT ${page}.gz
      COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
      COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0 QT_QPA_PLATFORM=offscreen
              ${HELP2MAN} --no-info --section=1 --name=${description} --output=${page}
              $<TARGET_FILE:${target}>
      COMMAND gzip -9nf ${page}
      DEPENDS ${target}
      VERBATIM)
  else()
    message(STATUS "help2man not found: no manual page for ${target}")
    return()
  endif()
  add_custom_target(${target}-manpage ALL DEPENDS ${page}.gz)
  install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endfunction()
