# Read by cpack as it starts: the DEB generator takes its time stamps from here.
set(ENV{SOURCE_DATE_EPOCH} "${CPACK_DREVIK_SOURCE_DATE_EPOCH}")
