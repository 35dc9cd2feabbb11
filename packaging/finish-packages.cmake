# Runs inside cpack, after the (stripped) install into its staging folder and before the
# packages are made. As Debian's tools finish a package: the programs lose the compiler's
# notes that strip leaves (.comment, .note), and the manual pages and changelogs are
# compressed.
file(GLOB_RECURSE files "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
set(programs ${files})
list(FILTER programs INCLUDE REGEX "/(bin|libexec/tessaly)/[^/]+$")
foreach(program IN LISTS programs)
    file(READ "${program}" magic LIMIT 4 HEX)
    if(magic STREQUAL "7f454c46") # ELF, not the launcher script
        execute_process(COMMAND strip --remove-section=.comment --remove-section=.note "${program}"
                        RESULT_VARIABLE failed)
        if(failed)
            message(FATAL_ERROR "strip ${program} failed")
        endif()
    endif()
endforeach()
list(FILTER files INCLUDE REGEX "/share/(man/man[1-9]/[^/]+\\.[1-9]|doc/[^/]+/changelog)$")
foreach(file IN LISTS files)
    execute_process(COMMAND gzip -9nf "${file}" RESULT_VARIABLE failed)
    if(failed)
        message(FATAL_ERROR "gzip ${file} failed")
    endif()
endforeach()
