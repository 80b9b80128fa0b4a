# DREVIK_RELEASES: the AppStream <release> elements of every changelog entry,
# each with its items, so that the version and its history live only there.
file(READ packaging/changelog drevik_historia)
# Lines become list items; their own semicolons wait as a unit separator.
string(ASCII 31 drevik_separator)
string(REPLACE ";" "${drevik_separator}" drevik_historia "${drevik_historia}")
string(REPLACE "\n" ";" drevik_historia "${drevik_historia}")
set(DREVIK_RELEASES "")
set(drevik_punkty "")
foreach(wiersz IN LISTS drevik_historia)
  string(REPLACE "${drevik_separator}" ";" wiersz "${wiersz}")
  string(REPLACE "&" "&amp;" wiersz "${wiersz}")
  string(REPLACE "<" "&lt;" wiersz "${wiersz}")
  string(REPLACE ">" "&gt;" wiersz "${wiersz}")
  if(wiersz MATCHES "^drevik \\(([^)]+)\\)")
    set(drevik_wersja "${CMAKE_MATCH_1}")
    set(drevik_punkty "")
  elseif(wiersz MATCHES "^  \\* (.*)")
    string(APPEND drevik_punkty "</li>\n          <li>${CMAKE_MATCH_1}")
  elseif(wiersz MATCHES "^    (.*)")
    string(APPEND drevik_punkty " ${CMAKE_MATCH_1}")
  elseif(wiersz MATCHES "^ -- .*&gt;  (.*)")
    execute_process(COMMAND date -u -d "${CMAKE_MATCH_1}" +%F OUTPUT_VARIABLE drevik_dzien
                    OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    string(REGEX REPLACE "^</li>\n *" "" drevik_punkty "${drevik_punkty}")
    string(APPEND DREVIK_RELEASES
           "    <release version=\"${drevik_wersja}\" date=\"${drevik_dzien}\">\n"
           "      <description>\n        <ul>\n          ${drevik_punkty}</li>\n        </ul>\n"
           "      </description>\n    </release>\n")
  endif()
endforeach()
