#include "Platform/CodeSigning/Requirement.h"

#include <cctype>

namespace corvane::CodeSigning {
namespace {

struct Token {
    enum class Kind { word, string, open, close, equals } kind;
    std::string text;
};

bool isWordChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '.' || c == '_' || c == '-';
}

std::optional<std::vector<Token>> tokenize(std::string_view text) {
    std::vector<Token> tokens;
    std::size_t at = 0;
    while (at < text.size()) {
        const char c = text[at];
        if (c == ' ' || c == '\t' || c == '\n') {
            ++at;
        } else if (c == '[') {
            tokens.push_back({Token::Kind::open, "["});
            ++at;
        } else if (c == ']') {
            tokens.push_back({Token::Kind::close, "]"});
            ++at;
        } else if (c == '=') {
            tokens.push_back({Token::Kind::equals, "="});
            ++at;
        } else if (c == '"') {
            std::string value;
            ++at;
            for (;;) {
                if (at >= text.size()) return std::nullopt;
                char d = text[at++];
                if (d == '"') break;
                if (d == '\\') {
                    if (at >= text.size()) return std::nullopt;
                    d = text[at++];
                }
                value.push_back(d);
            }
            tokens.push_back({Token::Kind::string, std::move(value)});
        } else if (isWordChar(c)) {
            const std::size_t start = at;
            while (at < text.size() && isWordChar(text[at])) ++at;
            tokens.push_back({Token::Kind::word, std::string(text.substr(start, at - start))});
        } else {
            return std::nullopt;
        }
    }
    return tokens;
}

class Parser {
  public:
    explicit Parser(std::vector<Token> tokens) : tokens_(std::move(tokens)) {}

    std::optional<Requirement> parse() {
        Requirement requirement;
        do {
            auto clause = parseClause();
            if (!clause) return std::nullopt;
            requirement.clauses.push_back(std::move(*clause));
        } while (word("and"));
        if (at_ != tokens_.size()) return std::nullopt;
        return requirement;
    }

  private:
    std::optional<Requirement::Clause> parseClause() {
        if (word("anchor")) {
            if (word("apple") && word("generic")) return Requirement::Anchored{};
            return std::nullopt;
        }
        if (word("identifier")) {
            auto value = text();
            if (!value) return std::nullopt;
            return Requirement::Identifier{std::move(*value)};
        }
        if (word("certificate")) {
            if (!word("leaf") || !kind(Token::Kind::open) || !word("subject.OU") ||
                !kind(Token::Kind::close) || !kind(Token::Kind::equals))
                return std::nullopt;
            auto value = text();
            if (!value) return std::nullopt;
            return Requirement::Team{std::move(*value)};
        }
        return std::nullopt;
    }

    bool word(std::string_view expected) {
        if (at_ < tokens_.size() && tokens_[at_].kind == Token::Kind::word && tokens_[at_].text == expected) {
            ++at_;
            return true;
        }
        return false;
    }

    bool kind(Token::Kind expected) {
        if (at_ < tokens_.size() && tokens_[at_].kind == expected) {
            ++at_;
            return true;
        }
        return false;
    }

    // A quoted string, or a bare word as the language also allows for simple values.
    std::optional<std::string> text() {
        if (at_ < tokens_.size() &&
            (tokens_[at_].kind == Token::Kind::string || tokens_[at_].kind == Token::Kind::word))
            return tokens_[at_++].text;
        return std::nullopt;
    }

    std::vector<Token> tokens_;
    std::size_t at_ = 0;
};

}  // namespace

std::optional<Requirement> compileRequirement(std::string_view text) {
    auto tokens = tokenize(text);
    if (!tokens) return std::nullopt;
    return Parser(std::move(*tokens)).parse();
}

bool satisfies(const std::optional<SigningIdentity>& identity, const Requirement& requirement) {
    if (!identity) return false;
    for (const auto& clause : requirement.clauses) {
        const bool holds = std::visit(
            [&](const auto& c) {
                using C = std::decay_t<decltype(c)>;
                if constexpr (std::is_same_v<C, Requirement::Anchored>) {
                    return true;
                } else if constexpr (std::is_same_v<C, Requirement::Identifier>) {
                    return identity->identifier == c.value;
                } else {
                    return identity->team == c.value;
                }
            },
            clause);
        if (!holds) return false;
    }
    return true;
}

}  // namespace corvane::CodeSigning
