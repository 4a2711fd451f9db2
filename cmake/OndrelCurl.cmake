# libcurl for the assistant's HTTPS exchange, with the c-ares resolver.
#
# Debian's binary libcurl resolves names on a helper thread that a cancelled request cannot
# abandon, so the build compiles its own static, position-independent libcurl with c-ares and
# OpenSSL (HTTP and HTTPS only) from Debian's curl source package. The source is fetched with
# `apt-get source curl` (scripts/install-deps.sh enables the source indexes; apt checks the files
# against the archive's signed index) and the library is built while CMake configures, once per
# build tree: later configure runs find the installed library and its stamp and skip all of it.
#
# Defines the imported target `ondrel::curl` (libcurl plus its static c-ares and OpenSSL) and
# ONDREL_CURL_STATIC_ARCHIVES, the archive names a shared object should keep its symbols from.

# A second build tree (the sanitizer build of the tests) can point this at the first tree's
# folder to reuse its library instead of building another.
set(ONDREL_CURL_ROOT "${CMAKE_BINARY_DIR}/_deps/curl" CACHE PATH "Where libcurl with c-ares is built and kept")
set(ONDREL_CURL_PREFIX "${ONDREL_CURL_ROOT}/install")
set(ONDREL_CURL_LIBRARY "${ONDREL_CURL_PREFIX}/lib/libcurl.a")
set(ONDREL_CURL_STAMP "${ONDREL_CURL_ROOT}/install.stamp")
set(ONDREL_CURL_BUILD_JOBS 4 CACHE STRING "Parallel jobs for the one-time libcurl build")

find_program(ONDREL_NINJA_PROGRAM ninja REQUIRED)

set(ondrel_curl_options
    -DCMAKE_BUILD_TYPE=Release
    -DBUILD_SHARED_LIBS=OFF
    -DCMAKE_POSITION_INDEPENDENT_CODE=ON
    -DBUILD_CURL_EXE=OFF
    -DBUILD_TESTING=OFF
    -DENABLE_MANUAL=OFF
    -DHTTP_ONLY=ON
    -DCURL_DISABLE_LDAP=ON
    -DENABLE_ARES=ON
    -DENABLE_THREADED_RESOLVER=OFF
    -DCURL_USE_OPENSSL=ON
    -DCURL_ZLIB=OFF
    -DCURL_BROTLI=OFF
    -DCURL_ZSTD=OFF
    -DUSE_NGHTTP2=OFF
    -DUSE_LIBIDN2=OFF
    -DCURL_USE_LIBPSL=OFF
    -DCURL_USE_LIBSSH2=OFF
    -DCURL_USE_GSSAPI=OFF
    # The system's trust store, where Debian keeps it.
    -DCURL_CA_BUNDLE=/etc/ssl/certs/ca-certificates.crt
    -DCURL_CA_PATH=/etc/ssl/certs)
string(REPLACE ";" " " ondrel_curl_stamp_text "${CMAKE_C_COMPILER} ${ondrel_curl_options}")

set(ondrel_curl_cached FALSE)
if(EXISTS "${ONDREL_CURL_LIBRARY}" AND EXISTS "${ONDREL_CURL_STAMP}")
    file(READ "${ONDREL_CURL_STAMP}" ondrel_curl_old_stamp)
    if(ondrel_curl_old_stamp STREQUAL ondrel_curl_stamp_text)
        set(ondrel_curl_cached TRUE)
    endif()
endif()

function(ondrel_curl_step what log)
    execute_process(${ARGN} RESULT_VARIABLE status OUTPUT_FILE "${log}" ERROR_FILE "${log}.err")
    if(NOT status EQUAL 0)
        file(READ "${log}.err" errors)
        message(FATAL_ERROR "libcurl build: ${what} failed (${status}); logs in ${log} and ${log}.err\n${errors}")
    endif()
endfunction()

if(NOT ondrel_curl_cached)
    string(TIMESTAMP ondrel_curl_started "%s")
    file(MAKE_DIRECTORY "${ONDREL_CURL_ROOT}/src")

    file(GLOB ondrel_curl_source_dirs LIST_DIRECTORIES true "${ONDREL_CURL_ROOT}/src/curl-*/CMakeLists.txt")
    if(NOT ondrel_curl_source_dirs)
        find_program(ONDREL_APT_GET apt-get REQUIRED)
        message(STATUS "Fetching Debian's curl source package")
        execute_process(COMMAND "${ONDREL_APT_GET}" source -qq curl
            WORKING_DIRECTORY "${ONDREL_CURL_ROOT}/src"
            RESULT_VARIABLE status OUTPUT_FILE "${ONDREL_CURL_ROOT}/fetch.log" ERROR_FILE "${ONDREL_CURL_ROOT}/fetch.log.err")
        if(NOT status EQUAL 0)
            file(READ "${ONDREL_CURL_ROOT}/fetch.log.err" errors)
            message(FATAL_ERROR "`apt-get source curl` failed: run scripts/install-deps.sh first (it enables "
                                "Debian's source package indexes and installs dpkg-dev).\n${errors}")
        endif()
        file(GLOB ondrel_curl_source_dirs LIST_DIRECTORIES true "${ONDREL_CURL_ROOT}/src/curl-*/CMakeLists.txt")
    endif()
    list(TRANSFORM ondrel_curl_source_dirs REPLACE "/CMakeLists.txt$" "")
    list(LENGTH ondrel_curl_source_dirs ondrel_curl_source_count)
    if(NOT ondrel_curl_source_count EQUAL 1)
        message(FATAL_ERROR "Expected one unpacked curl source folder in ${ONDREL_CURL_ROOT}/src, found: ${ondrel_curl_source_dirs}")
    endif()

    set(ondrel_curl_launcher)
    if(CCACHE_PROGRAM)
        set(ondrel_curl_launcher -DCMAKE_C_COMPILER_LAUNCHER=${CCACHE_PROGRAM})
    endif()

    message(STATUS "Building libcurl with c-ares from ${ondrel_curl_source_dirs}")
    file(REMOVE_RECURSE "${ONDREL_CURL_ROOT}/build" "${ONDREL_CURL_PREFIX}")
    ondrel_curl_step("configure" "${ONDREL_CURL_ROOT}/configure.log"
        COMMAND "${CMAKE_COMMAND}" -S "${ondrel_curl_source_dirs}" -B "${ONDREL_CURL_ROOT}/build"
                -G Ninja "-DCMAKE_MAKE_PROGRAM=${ONDREL_NINJA_PROGRAM}"
                "-DCMAKE_C_COMPILER=${CMAKE_C_COMPILER}" ${ondrel_curl_launcher}
                "-DCMAKE_INSTALL_PREFIX=${ONDREL_CURL_PREFIX}" -DCMAKE_INSTALL_LIBDIR=lib
                ${ondrel_curl_options})
    ondrel_curl_step("build" "${ONDREL_CURL_ROOT}/build.log"
        COMMAND "${CMAKE_COMMAND}" --build "${ONDREL_CURL_ROOT}/build" --target install
                -j "${ONDREL_CURL_BUILD_JOBS}")
    file(WRITE "${ONDREL_CURL_STAMP}" "${ondrel_curl_stamp_text}")

    string(TIMESTAMP ondrel_curl_finished "%s")
    math(EXPR ondrel_curl_seconds "${ondrel_curl_finished} - ${ondrel_curl_started}")
    message(STATUS "libcurl with c-ares built in ${ondrel_curl_seconds} s: ${ONDREL_CURL_LIBRARY}")
endif()

# libcurl's own dependencies, linked statically so that the plug-in carries everything it needs
# and can keep those symbols to itself.
# Plain paths rather than imported targets, so that every directory that links the library
# resolves them alike.
find_library(ONDREL_CARES_STATIC NAMES libcares.a REQUIRED)
find_library(ONDREL_SSL_STATIC NAMES libssl.a REQUIRED)
find_library(ONDREL_CRYPTO_STATIC NAMES libcrypto.a REQUIRED)

add_library(ondrel::curl STATIC IMPORTED GLOBAL)
set_target_properties(ondrel::curl PROPERTIES
    IMPORTED_LOCATION "${ONDREL_CURL_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${ONDREL_CURL_PREFIX}/include"
    INTERFACE_COMPILE_DEFINITIONS CURL_STATICLIB
    INTERFACE_LINK_LIBRARIES "${ONDREL_CARES_STATIC};${ONDREL_SSL_STATIC};${ONDREL_CRYPTO_STATIC};pthread;${CMAKE_DL_LIBS}")

set(ONDREL_CURL_STATIC_ARCHIVES libcurl.a libcares.a libssl.a libcrypto.a)
