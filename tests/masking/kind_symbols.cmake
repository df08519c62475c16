# Fails when the file of one of the screen's kinds (masking/screen/kinds.h) defines code that
# other files can link to, its entry point aside: the linker may take such a function,
# compiled for a wider instruction set, for code that runs on every processor, and that code
# then stops on an older one with an illegal instruction.
# usage: cmake -DNM=<nm> -DARCHIVE=<the masking library> -P kind_symbols.cmake
execute_process(COMMAND ${NM} -A -g --defined-only ${ARCHIVE}
                OUTPUT_VARIABLE listing RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${NM} ${ARCHIVE} failed")
endif()
string(REPLACE "\n" ";" lines "${listing}")
set(kinds "")
set(leaks "")
foreach(line IN LISTS lines)
  # archive:member: address type name (with or without the space); code is T or W, data (the
  # sanitizers' type descriptions, say) other letters
  if(line MATCHES ":(portable|neon|sse2|avx2|avx512bw|avx512)\\.cpp\\.o: ?[0-9a-fA-F]* *[TWi] (.*)$")
    set(kind ${CMAKE_MATCH_1})
    set(symbol ${CMAKE_MATCH_2})
    if(symbol MATCHES "^_ZN8lumcrest7masking6screen[0-9]+screen[A-Z]")
      list(APPEND kinds ${kind})
    else()
      list(APPEND leaks "${kind}: ${symbol}")
    endif()
  endif()
endforeach()
if(NOT kinds)
  message(FATAL_ERROR "no entry point of a kind in ${ARCHIVE}")
endif()
if(leaks)
  list(JOIN leaks "\n  " text)
  message(FATAL_ERROR "code the kinds' files should keep to themselves:\n  ${text}")
endif()
list(JOIN kinds ", " text)
message(STATUS "each kind exports its entry point alone: ${text}")
