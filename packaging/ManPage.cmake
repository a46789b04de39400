# cmake -DCLI=path/to/sitemirror-cli -DOUT=path/to/sitemirror-cli.1 -P ManPage.cmake
# Writes OUT from `sitemirror-cli --man-page`, and OUT.gz beside it, compressed as Debian
# installs man pages (gzip -9n: no name or time stamp, so the bytes depend on the text alone).
execute_process(COMMAND ${CLI} --man-page OUTPUT_FILE ${OUT} RESULT_VARIABLE status)
file(SIZE ${OUT} size)
if(NOT status EQUAL 0 OR size EQUAL 0)
  file(REMOVE ${OUT})
  message(FATAL_ERROR "${CLI} --man-page failed (${status}) or printed nothing")
endif()
execute_process(COMMAND gzip -9 -n -c ${OUT} OUTPUT_FILE ${OUT}.gz RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE ${OUT}.gz)
  message(FATAL_ERROR "gzip of ${OUT} failed (${status})")
endif()
