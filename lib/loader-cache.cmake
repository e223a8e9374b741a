# Shared by the install and the uninstall: renews the loader's cache where
# the library's folder is one it searches (as Debian's /etc/ld.so.conf.d
# names /usr/local/lib), so that programs find libpointerpipe.so.0 at once,
# or gone. Not in a staged install (DESTDIR, cpack), which the package's
# own trigger covers.
function(renew_loader_cache libdir)
    if(NOT "$ENV{DESTDIR}" STREQUAL "" OR NOT IS_DIRECTORY "${libdir}")
        return()
    endif()
    find_program(ldconfig ldconfig PATHS /usr/sbin /sbin)
    if(NOT ldconfig)
        return()
    endif()
    execute_process(COMMAND ${ldconfig} -v -N -X OUTPUT_VARIABLE searched ERROR_QUIET)
    string(REPLACE "\n" ";" lines "${searched}")
    file(REAL_PATH "${libdir}" wanted)
    foreach(line IN LISTS lines)
        if(line MATCHES "^(/[^:\t]*):")
            file(REAL_PATH "${CMAKE_MATCH_1}" searched_dir)
            if(searched_dir STREQUAL wanted)
                execute_process(COMMAND ${ldconfig} RESULT_VARIABLE failed ERROR_VARIABLE said)
                if(failed)
                    message(WARNING "ldconfig failed (${said}): run it as root, or programs "
                        "won't find libpointerpipe.so.0 in ${libdir}")
                else()
                    message(STATUS "Renewed the loader's cache for ${libdir}")
                endif()
                return()
            endif()
        endif()
    endforeach()
    message(STATUS "The loader doesn't search ${libdir}: pointerpipe-send finds "
        "libpointerpipe there through its RUNPATH; for other programs, name the folder in "
        "/etc/ld.so.conf.d/ and run ldconfig, or set LD_LIBRARY_PATH")
endfunction()
