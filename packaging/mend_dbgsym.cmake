# Run by CPack once the packages are made (CPACK_PACKAGE_FILES names them).
# The -dbgsym package that CPack makes lists its file in md5sums under the
# path where CPack staged it, and lacks the documents directory that a
# Debian dbgsym package shares with its own package (a link to it). Both are
# mended here, and the package's checksum file made anew.
foreach(package_file IN LISTS CPACK_PACKAGE_FILES)
    if(NOT package_file MATCHES "-dbgsym_[^/]*\\.ddeb$")
        continue()
    endif()
    set(tree "${package_file}.tree")
    file(REMOVE_RECURSE "${tree}")
    execute_process(COMMAND dpkg-deb -R "${package_file}" "${tree}" COMMAND_ERROR_IS_FATAL ANY)
    file(GLOB_RECURSE shipped RELATIVE "${tree}" "${tree}/usr/*")
    list(SORT shipped)
    set(sums "")
    foreach(name IN LISTS shipped)
        file(MD5 "${tree}/${name}" sum)
        string(APPEND sums "${sum}  ${name}\n")
    endforeach()
    file(WRITE "${tree}/DEBIAN/md5sums" "${sums}")
    string(REGEX REPLACE "^.*/([^/]*)-dbgsym_[^/]*$" "\\1" package "${package_file}")
    file(MAKE_DIRECTORY "${tree}/usr/share/doc")
    file(CREATE_LINK "${package}" "${tree}/usr/share/doc/${package}-dbgsym" SYMBOLIC)
    execute_process(COMMAND dpkg-deb --root-owner-group -Zxz -b "${tree}" "${package_file}" OUTPUT_QUIET
                    COMMAND_ERROR_IS_FATAL ANY)
    file(REMOVE_RECURSE "${tree}")
    if(EXISTS "${package_file}.sha256")
        file(SHA256 "${package_file}" sum)
        get_filename_component(name "${package_file}" NAME)
        file(WRITE "${package_file}.sha256" "${sum}  ${name}\n")
    endif()
endforeach()
