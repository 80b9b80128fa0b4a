# Fails when a file of the site, gzipped as a host sends it, is over its
# budget: the game's wasm is most of what a first visit waits for.
#   cmake -DPLIK=FILE -DNAJWIECEJ=BYTES -DGDZIE=FOLDER -P rozmiar.cmake
get_filename_component(nazwa ${PLIK} NAME)
set(spakowany ${GDZIE}/${nazwa}.gz)
file(ARCHIVE_CREATE OUTPUT ${spakowany} PATHS ${PLIK} FORMAT raw COMPRESSION GZip
     COMPRESSION_LEVEL 9)
file(SIZE ${spakowany} rozmiar)
if(rozmiar GREATER NAJWIECEJ)
  message(FATAL_ERROR "${nazwa} is ${rozmiar} bytes gzipped, over its ${NAJWIECEJ}")
endif()
message(STATUS "${nazwa} is ${rozmiar} bytes gzipped, within its ${NAJWIECEJ}")
