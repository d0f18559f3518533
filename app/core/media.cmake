# Local files and media services of the core: project folders, import, compression, export, PIN, stored
# user, sanitising, image upload and album PDF. Included by app/core/CMakeLists.txt.
set(TV_CORE_MEDIA_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/sanitizer/input_sanitizer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/services/media_log.cpp
  ${CMAKE_CURRENT_LIST_DIR}/services/run_temp_dir.cpp
  ${CMAKE_CURRENT_LIST_DIR}/services/uuid_generator.cpp
  ${CMAKE_CURRENT_LIST_DIR}/services/file_copy.cpp
  ${CMAKE_CURRENT_LIST_DIR}/services/local_storage_service.cpp
  ${CMAKE_CURRENT_LIST_DIR}/services/app_functions_import.cpp
  ${CMAKE_CURRENT_LIST_DIR}/services/app_functions_compress.cpp
  ${CMAKE_CURRENT_LIST_DIR}/services/app_functions_export.cpp
  ${CMAKE_CURRENT_LIST_DIR}/services/app_functions_misc.cpp
  ${CMAKE_CURRENT_LIST_DIR}/services/pdf_document_writer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/services/storage_upload.cpp
  ${CMAKE_CURRENT_LIST_DIR}/services/upright_image.cpp
  ${CMAKE_CURRENT_LIST_DIR}/services/pdf_generation_service.cpp
  ${CMAKE_CURRENT_LIST_DIR}/services/image_upload_service.cpp
)
if(TARGET tv_app_core)
  target_sources(tv_app_core PRIVATE ${TV_CORE_MEDIA_SOURCES})
  target_link_libraries(tv_app_core PUBLIC PkgConfig::SODIUM PkgConfig::CAIRO PkgConfig::PANGO)
endif()
