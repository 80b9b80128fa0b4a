# Run by CPack once it has made the .deb. CPack gives the archive's members
# (an ar archive's debian-binary, control.tar.* and data.tar.*) the modes that
# the builder's umask leaves; dpkg-deb always writes 0644, and so does this,
# so that every builder's package is the same byte for byte.
foreach(drevik_paczka IN LISTS CPACK_PACKAGE_FILES)
  if(NOT drevik_paczka MATCHES "\\.deb$")
    continue()
  endif()
  file(SIZE "${drevik_paczka}" drevik_rozmiar)
  set(drevik_pozycja 8) # after the archive's "!<arch>\n"
  while(drevik_pozycja LESS drevik_rozmiar)
    # A member's header: name 16, date 12, owner 6, group 6, mode 8, size 10, "`\n".
    file(READ "${drevik_paczka}" drevik_naglowek OFFSET ${drevik_pozycja} LIMIT 60)
    string(SUBSTRING "${drevik_naglowek}" 40 8 drevik_tryb)
    string(SUBSTRING "${drevik_naglowek}" 48 10 drevik_dlugosc)
    string(STRIP "${drevik_dlugosc}" drevik_dlugosc)
    if(NOT drevik_tryb MATCHES "^100[0-7][0-7][0-7] *$" OR NOT drevik_dlugosc MATCHES "^[0-9]+$")
      message(FATAL_ERROR "${drevik_paczka}: no ar member's header at ${drevik_pozycja}")
    endif()
    if(NOT drevik_tryb STREQUAL "100644  ")
      math(EXPR drevik_miejsce "${drevik_pozycja} + 40")
      execute_process(COMMAND printf "100644  "
                      COMMAND dd "of=${drevik_paczka}" bs=1 seek=${drevik_miejsce} conv=notrunc
                              status=none
                      COMMAND_ERROR_IS_FATAL ANY)
    endif()
    # Each member starts on an even byte.
    math(EXPR drevik_pozycja "${drevik_pozycja} + 60 + ${drevik_dlugosc} + ${drevik_dlugosc} % 2")
  endwhile()
  file(CHMOD "${drevik_paczka}" FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endforeach()
