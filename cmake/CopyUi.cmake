# Copies the interface into the program directory: the pages, tour.js, images, our own static/
# files, and from ui/node_modules only the files the pages load (scripts as .js, fonts as .woff2).
# Run as: cmake -DUI_SOURCE=... -DUI_DEST=... -P CopyUi.cmake
cmake_minimum_required(VERSION 3.22)
file(GLOB pages "${UI_SOURCE}/*.html" "${UI_SOURCE}/*.png" "${UI_SOURCE}/*.ico" "${UI_SOURCE}/tour.js")
file(COPY ${pages} DESTINATION "${UI_DEST}")
file(COPY "${UI_SOURCE}/static" DESTINATION "${UI_DEST}")

set(modules "${UI_SOURCE}/node_modules")
set(vendor_files
    "dompurify/dist/purify.es.mjs=vendor/purify.js"
    "marked/lib/marked.esm.js=vendor/marked.js"
    "@fontsource/source-serif-4/files/source-serif-4-latin-400-normal.woff2=fonts/source-serif-4-latin-400-normal.woff2"
    "@fontsource/source-serif-4/files/source-serif-4-latin-400-italic.woff2=fonts/source-serif-4-latin-400-italic.woff2"
    "@fontsource/source-serif-4/files/source-serif-4-latin-600-normal.woff2=fonts/source-serif-4-latin-600-normal.woff2")
foreach(entry IN LISTS vendor_files)
    string(REPLACE "=" ";" pair "${entry}")
    list(GET pair 0 from)
    list(GET pair 1 to)
    if(NOT EXISTS "${modules}/${from}")
        message(WARNING "ui: ${modules}/${from} is missing: run scripts/install-deps (npm ci in ui/)")
        continue()
    endif()
    if(to MATCHES "\\.woff2$")
        configure_file("${modules}/${from}" "${UI_DEST}/static/${to}" COPYONLY)
    else()
        file(READ "${modules}/${from}" content)
        # The source maps are not shipped, so the pointers to them go too.
        string(REGEX REPLACE "\n//# sourceMappingURL=[^\n]*" "\n" content "${content}")
        file(WRITE "${UI_DEST}/static/${to}.tmp" "${content}")
        file(COPY_FILE "${UI_DEST}/static/${to}.tmp" "${UI_DEST}/static/${to}" ONLY_IF_DIFFERENT)
        file(REMOVE "${UI_DEST}/static/${to}.tmp")
    endif()
endforeach()
