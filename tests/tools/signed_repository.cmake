# Run at build time (cmake -P) on the build machine: lays out a signed repository for the
# starter being built, so its tests need no minisign tool where they run (Wine has none).
#
#   -DOUTPUT=DIR -DRUNTIME=DIR -DJAR=FILE -DJAR_PATH=updates/jar-…/Launcher.jar
#   -DMANIFEST=3_<os>_<arch>.txt -DMINISIGN=minisign -DKEY=secret -DOTHER_KEY=secret
#
# DIR/tree holds the files as the mirrors serve them: the launcher JAR, the runtime zip, the
# manifest listing both with their sha256 and its signature by KEY. DIR/foreign holds a
# signature of the same manifest by OTHER_KEY.
foreach(variable OUTPUT RUNTIME JAR JAR_PATH MANIFEST MINISIGN KEY OTHER_KEY)
    if(NOT DEFINED ${variable})
        message(FATAL_ERROR "signed_repository.cmake needs -D${variable}=…")
    endif()
endforeach()

set(tree "${OUTPUT}/tree")
file(REMOVE_RECURSE "${OUTPUT}")
file(MAKE_DIRECTORY "${tree}/runtime" "${tree}/filesets" "${OUTPUT}/foreign")

function(manifest_entry out path file)
    file(SIZE "${file}" size)
    file(MD5 "${file}" md5)
    file(SHA256 "${file}" sha256)
    set(${out} "{\"hash\":\"${md5}\",\"path\":\"${path}\",\"sha256\":\"${sha256}\",\"size\":${size}}"
        PARENT_SCOPE)
endfunction()

get_filename_component(jar_dir "${tree}/${JAR_PATH}" DIRECTORY)
file(MAKE_DIRECTORY "${jar_dir}")
file(COPY_FILE "${JAR}" "${tree}/${JAR_PATH}")
manifest_entry(jar_entry "${JAR_PATH}" "${JAR}")

file(GLOB_RECURSE runtime_files LIST_DIRECTORIES false RELATIVE "${RUNTIME}" "${RUNTIME}/*")
list(SORT runtime_files)
set(runtime_entries "")
foreach(name IN LISTS runtime_files)
    if(NOT IS_SYMLINK "${RUNTIME}/${name}")
        manifest_entry(entry "jre/${name}" "${RUNTIME}/${name}")
        list(APPEND runtime_entries "${entry}")
    endif()
endforeach()
list(JOIN runtime_entries "," runtime_entries)

set(zip_path "runtime/jre.zip")
execute_process(COMMAND "${CMAKE_COMMAND}" -E tar cf "${tree}/${zip_path}" --format=zip
        -- ${runtime_files}
    WORKING_DIRECTORY "${RUNTIME}" RESULT_VARIABLE zip_result)
if(NOT zip_result EQUAL 0)
    message(FATAL_ERROR "could not zip the runtime ${RUNTIME}")
endif()
manifest_entry(zip_entry "${zip_path}" "${tree}/${zip_path}")

set(manifest "${tree}/filesets/${MANIFEST}")
file(WRITE "${manifest}" "{\"files\":[${jar_entry}],\"jvm_dir\":\"jre\",\"jvm_files\":[${runtime_entries}],\"jvm_zip\":${zip_entry},\"version\":\"3.0\"}")

foreach(signer "${KEY}|${manifest}.minisig" "${OTHER_KEY}|${OUTPUT}/foreign/${MANIFEST}.minisig")
    string(REPLACE "|" ";" signer "${signer}")
    list(GET signer 0 key)
    list(GET signer 1 signature)
    execute_process(COMMAND "${MINISIGN}" -S -s "${key}" -m "${manifest}" -x "${signature}"
        RESULT_VARIABLE sign_result OUTPUT_QUIET ERROR_VARIABLE sign_error)
    if(NOT sign_result EQUAL 0)
        message(FATAL_ERROR "minisign could not sign ${manifest}: ${sign_error}")
    endif()
endforeach()
