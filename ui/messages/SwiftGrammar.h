#pragma once

#include "TextOutputFormat.h"

// Splits Swift code into tokens, whitespace and plain text for an OutputBuilder.
// Written for any input: no recursion, nested interpolations and comments are bounded.
class SwiftGrammar {
public:
    static void highlight(QStringView code, OutputBuilder &builder);
    static bool isKeyword(QStringView word);
};
