# The compiled-in settings (repository URLs, website, trusted CA, signing key) live in one small
# library per set of values, so the same core can be linked into the real starter
# and into test builds aimed at loopback servers. HOME_VARIABLE, given only by test builds,
# names an environment variable that places the home holding the files directory.

function(starter_check_base_url name value)
    if(NOT value MATCHES "^https://[^/\"\\\\ \t]+(/[^\"\\\\ \t]*)?/$")
        message(FATAL_ERROR
            "${name} must be an absolute https URL ending in \"/\" "
            "(for example https://updates.example.org/), got \"${value}\"")
    endif()
endfunction()

# A repository base is joined with each file's path and split off the reply's URL again by
# plain text comparison, so it must be written exactly as Qt writes it back: a host in
# lower case, no %-escapes, no empty path segment, no query or fragment. Otherwise every
# file would be stored under its whole URL and downloaded again on every run.
function(starter_check_repository_url name value)
    starter_check_base_url(${name} "${value}")
    string(REGEX REPLACE "^https://([^/]+)/.*$" "\\1" host "${value}")
    string(REGEX REPLACE "^https://[^/]+" "" path "${value}")
    set(problem "")
    if(host MATCHES "[A-Z]")
        set(problem "write the host in lower case")
    elseif(value MATCHES "%")
        set(problem "write it without %-escapes")
    elseif(path MATCHES "//")
        set(problem "remove the empty path segment (\"//\")")
    elseif(value MATCHES "[?#]")
        set(problem "remove the query or fragment (\"?\" or \"#\")")
    endif()
    if(problem)
        message(FATAL_ERROR
            "${name} must read the same after a trip through a URL, or the starter stores every "
            "file under its whole URL and downloads it again on every run: ${problem}, "
            "got \"${value}\"")
    endif()
endfunction()

# The base64 line of a minisign public key: "Ed", an 8-byte key id and a 32-byte key,
# 56 characters that always begin with "RW". While one key replaces another, the value
# holds both, separated by a space.
function(starter_check_public_key value)
    string(REGEX MATCHALL "[^ ]+" keys "${value}")
    foreach(key IN LISTS keys)
        string(LENGTH "${key}" length)
        if(NOT key MATCHES "^RW[QRST][A-Za-z0-9+/]+$" OR NOT length EQUAL 56)
            message(FATAL_ERROR
                "REPOSITORY_PUBLIC_KEY must be empty or the base64 line of a minisign public "
                "key: the second line of the .pub file \"minisign -G\" writes (56 characters, "
                "starting with RW; several keys separated by spaces), got \"${key}\"")
        endif()
    endforeach()
endfunction()

function(starter_add_settings target)
    cmake_parse_arguments(ARG "" "PRIMARY;RESERVE;BACKUP;WEBSITE;CA_FILE;PUBLIC_KEY;HOME_VARIABLE" ""
        ${ARGN})
    starter_check_repository_url(FILES_REPOSITORY_PRIMARY "${ARG_PRIMARY}")
    starter_check_repository_url(FILES_REPOSITORY_RESERVE "${ARG_RESERVE}")
    starter_check_repository_url(FILES_REPOSITORY_BACKUP "${ARG_BACKUP}")
    starter_check_base_url(WEBSITE_URL "${ARG_WEBSITE}")
    starter_check_public_key("${ARG_PUBLIC_KEY}")

    set(dir "${CMAKE_CURRENT_BINARY_DIR}/${target}")
    set(STARTER_FILES_REPOSITORY_PRIMARY "${ARG_PRIMARY}")
    set(STARTER_FILES_REPOSITORY_RESERVE "${ARG_RESERVE}")
    set(STARTER_FILES_REPOSITORY_BACKUP "${ARG_BACKUP}")
    set(STARTER_WEBSITE_URL "${ARG_WEBSITE}")
    set(STARTER_REPOSITORY_PUBLIC_KEY "${ARG_PUBLIC_KEY}")
    set(STARTER_HOME_VARIABLE "${ARG_HOME_VARIABLE}")
    configure_file("${PROJECT_SOURCE_DIR}/app/buildsettings.h.in" "${dir}/buildsettings.h" @ONLY)

    add_library(${target} STATIC "${PROJECT_SOURCE_DIR}/app/configuration.cpp")
    target_include_directories(${target} PRIVATE "${dir}" "${PROJECT_SOURCE_DIR}")
    target_link_libraries(${target} PRIVATE Qt6::Core starter_warnings)
    target_compile_definitions(${target} PRIVATE QT_NO_CAST_FROM_ASCII)

    # The TLS backend a Windows folder of this build ships (scripts/windows-deploy): Qt's
    # OpenSSL backend trusts a compiled-in CA, schannel only the system's store.
    set_property(TARGET ${target} PROPERTY STARTER_TLS_BACKEND schannel)
    if(ARG_CA_FILE)
        set_property(TARGET ${target} PROPERTY STARTER_TLS_BACKEND openssl)
        if(NOT EXISTS "${ARG_CA_FILE}")
            message(FATAL_ERROR "REPOSITORY_CA_FILE names a missing file: ${ARG_CA_FILE}")
        endif()
        file(READ "${ARG_CA_FILE}" pem)
        if(NOT pem MATCHES "-----BEGIN CERTIFICATE-----")
            message(FATAL_ERROR "REPOSITORY_CA_FILE holds no PEM certificate: ${ARG_CA_FILE}")
        endif()
        configure_file("${ARG_CA_FILE}" "${dir}/repository-ca.pem" COPYONLY)
        qt_add_resources(${target} "${target}_ca" PREFIX "/certs" BASE "${dir}"
            FILES "${dir}/repository-ca.pem")
    endif()
endfunction()

# An executable made of main() + the core + one set of settings.
function(starter_add_executable target)
    cmake_parse_arguments(ARG "" "SETTINGS" "" ${ARGN})
    qt_add_executable(${target} "${PROJECT_SOURCE_DIR}/app/main.cpp")
    # A window program on Windows: started by a double click it opens no console beside it.
    set_target_properties(${target} PROPERTIES WIN32_EXECUTABLE ON)
    target_link_libraries(${target} PRIVATE startercore ${ARG_SETTINGS} starter_warnings)
    target_compile_definitions(${target} PRIVATE QT_NO_CAST_FROM_ASCII)
    if(WIN32)
        # Beside the program: the TLS backend its deployed folder needs.
        file(GENERATE OUTPUT "$<TARGET_FILE_DIR:${target}>/${target}.tls-backend"
            CONTENT "$<TARGET_PROPERTY:${ARG_SETTINGS},STARTER_TLS_BACKEND>\n")
    endif()
endfunction()
