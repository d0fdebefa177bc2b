// Not built yet: placeholder so that the tree links.
#include <cstdlib>
#include "text/text.h"
namespace qlt {
CurrentWord currentWord;
Tokenizer tokenizer;
void resetTokenizer() { tokenizer = Tokenizer{}; currentWord = CurrentWord{}; }
void startPass() { std::abort(); }
int charWeight(unsigned char) { std::abort(); }
int nextWord() { std::abort(); }
}  // namespace qlt
