# Delivery of error reports over HTTP(S).
add_library(tandrell_error_http STATIC ${CMAKE_CURRENT_LIST_DIR}/error_transport_http.cpp)
target_link_libraries(tandrell_error_http PUBLIC tandrell_shell PRIVATE CURL::libcurl)
target_link_libraries(tandrell_core INTERFACE tandrell_error_http)
