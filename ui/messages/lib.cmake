# The message display's pure C++ parts, linked by the QML module, tests and benchmarks.
if(NOT TARGET tavix_messages)
  add_library(tavix_messages STATIC
    ${CMAKE_CURRENT_LIST_DIR}/CodeTheme.h ${CMAKE_CURRENT_LIST_DIR}/CodeTheme.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TextOutputFormat.h ${CMAKE_CURRENT_LIST_DIR}/TextOutputFormat.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SwiftGrammar.h ${CMAKE_CURRENT_LIST_DIR}/SwiftGrammar.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ThemedCodeHighlighter.h
    ${CMAKE_CURRENT_LIST_DIR}/ThemedCodeHighlighter.cpp
    ${CMAKE_CURRENT_LIST_DIR}/MarkdownBlock.h
    ${CMAKE_CURRENT_LIST_DIR}/MarkdownLabels.h ${CMAKE_CURRENT_LIST_DIR}/MarkdownLabels.cpp
    ${CMAKE_CURRENT_LIST_DIR}/MarkdownRichText.h ${CMAKE_CURRENT_LIST_DIR}/MarkdownRichText.cpp
    ${CMAKE_CURRENT_LIST_DIR}/MarkdownParser.h ${CMAKE_CURRENT_LIST_DIR}/MarkdownParser.cpp
    ${CMAKE_CURRENT_LIST_DIR}/MarkdownDocument.h ${CMAKE_CURRENT_LIST_DIR}/MarkdownDocument.cpp
    ${CMAKE_CURRENT_LIST_DIR}/DeferredCalls.h ${CMAKE_CURRENT_LIST_DIR}/DeferredCalls.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ConversationScrollState.h
    ${CMAKE_CURRENT_LIST_DIR}/ConversationScrollState.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SafeImageDecoder.h ${CMAKE_CURRENT_LIST_DIR}/SafeImageDecoder.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../imageviewer/ImageViewerContentView.h
    ${CMAKE_CURRENT_LIST_DIR}/../imageviewer/ImageViewerContentView.cpp
  )
  target_include_directories(tavix_messages PUBLIC ${CMAKE_CURRENT_LIST_DIR}
                             ${CMAKE_CURRENT_LIST_DIR}/../imageviewer)
  target_link_libraries(tavix_messages PUBLIC Qt6::Core Qt6::Gui PkgConfig::CMARK_GFM)
  # The QML module registers some of these types; its compiler needs their type data.
  qt_extract_metatypes(tavix_messages)
endif()
