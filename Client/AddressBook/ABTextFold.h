#pragma once
// Case folding for searches: SQLite's own LIKE folds ASCII letters only, so every searched text is
// kept beside a copy folded by ICU's full case folding ("Émile" and "ÉMILE" fold alike, "Straße"
// to "strasse"), and a search folds its words the same way. Any thread.

#include <string>
#include <string_view>

namespace Client {

class ABTextFold {
public:
    // The folded text; text that is not UTF-8 comes back unchanged.
    static std::string fold(std::string_view text);
    // The text with LIKE's "%", "_" and the escape character "\" escaped, to match literally in a
    // pattern written with ESCAPE '\'.
    static std::string escapeLike(std::string_view text);
};

} // namespace Client
