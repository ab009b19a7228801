// The states follow the key encodings of xterm and its kin: ESC [ final, ESC [ 1 ; modifier final,
// ESC [ n ~ and ESC O final. A sequence is ESC [, parameter bytes 0x30-0x3F and one final byte; any
// other byte inside one ends it, as unrecognized (terminals send no intermediate bytes for keys, and
// rxvt ends its shifted keys with '$').
#include <cli/cli_ansi_parser.h>

#include <stdlib.h>

#include <tovi/core/check.h>

namespace {

constexpr uint8_t kEsc = 0x1B;

bool is_parameter(uint8_t b) {
    return b >= 0x30 && b <= 0x3F;
}

bool is_final(uint8_t b) {
    return b >= 0x40 && b <= 0x7E;
}

bool is_digit(uint8_t b) {
    return b >= '0' && b <= '9';
}

CliAnsiParserResult pending(CliAnsiParser* parser, CliAnsiParserState next) {
    parser->state = next;
    return CliAnsiParserResult{false, {0, 0}};
}

CliAnsiParserResult done(CliAnsiParser* parser, CliModKey modifiers, CliKey key) {
    parser->state = CliAnsiParserStateInitial;
    parser->modifiers = 0;
    return CliAnsiParserResult{true, {modifiers, key}};
}

// Inside a sequence without a name: a parameter byte continues it, any other byte ends it.
CliAnsiParserResult unnamed(CliAnsiParser* parser, uint8_t b) {
    if (is_parameter(b)) return pending(parser, CliAnsiParserStateEscapeBraceParameters);
    return done(parser, CliModKeyNo, CliKeyUnrecognized);
}

// ESC [ n where n alone names a key: '~' plain, '^' with Ctrl (rxvt).
CliAnsiParserResult tilde_key(CliAnsiParser* parser, uint8_t b, CliKey key) {
    if (b == '~') return done(parser, CliModKeyNo, key);
    if (b == '^') return done(parser, CliModKeyCtrl, key);
    return unnamed(parser, b);
}

}  // namespace

extern "C" {

CliAnsiParser* cli_ansi_parser_alloc(void) {
    return (CliAnsiParser*)calloc(1, sizeof(CliAnsiParser));
}

void cli_ansi_parser_free(CliAnsiParser* parser) {
    tovi_check(parser);
    free(parser);
}

CliKey cli_ansi_key_from_mnemonic(char c) {
    switch (c) {
        case 'A':
            return CliKeyUp;
        case 'B':
            return CliKeyDown;
        case 'C':
            return CliKeyRight;
        case 'D':
            return CliKeyLeft;
        case 'F':
            return CliKeyEnd;
        case 'H':
            return CliKeyHome;
        default:
            return CliKeyUnrecognized;
    }
}

CliAnsiParserResult cli_ansi_parser_feed(CliAnsiParser* parser, char c) {
    tovi_check(parser);
    const uint8_t b = (uint8_t)c;
    switch (parser->state) {
        case CliAnsiParserStateInitial:
            if (b == kEsc) return pending(parser, CliAnsiParserStateEscape);
            return done(parser, CliModKeyNo, b < 0x80 ? b : (CliKey)CliKeyUnrecognized);

        case CliAnsiParserStateEscape:
            if (b == kEsc) return done(parser, CliModKeyNo, CliKeyEsc);
            if (b == '[') return pending(parser, CliAnsiParserStateEscapeBrace);
            if (b == 'O') return pending(parser, CliAnsiParserStateEscapeO);
            if (b >= 0x80) return done(parser, CliModKeyNo, CliKeyUnrecognized);
            return done(parser, CliModKeyAlt, b);

        case CliAnsiParserStateEscapeBrace:
            if (b == '1') return pending(parser, CliAnsiParserStateEscapeBraceOne);
            if (b == '7') return pending(parser, CliAnsiParserStateEscapeBraceHomeDigit);
            if (b == '4' || b == '8') return pending(parser, CliAnsiParserStateEscapeBraceEndDigit);
            // The Linux console's F1 to F5 are ESC [ [ A to ESC [ [ E.
            if (b == '[') return pending(parser, CliAnsiParserStateEscapeBraceParameters);
            if (is_final(b)) return done(parser, CliModKeyNo, cli_ansi_key_from_mnemonic((char)b));
            return unnamed(parser, b);

        case CliAnsiParserStateEscapeBraceOne:
            if (b == ';') return pending(parser, CliAnsiParserStateEscapeBraceOneSemicolon);
            return tilde_key(parser, b, CliKeyHome);

        case CliAnsiParserStateEscapeBraceHomeDigit:
            return tilde_key(parser, b, CliKeyHome);

        case CliAnsiParserStateEscapeBraceEndDigit:
            return tilde_key(parser, b, CliKeyEnd);

        case CliAnsiParserStateEscapeBraceOneSemicolon:
            if (is_digit(b)) {
                // The terminal sends 1 + Shift 1 + Alt 2 + Ctrl 4 + Meta 8; Shift is not kept.
                parser->modifiers = (CliModKey)((b - 0x30) & ~1u);
                return pending(parser, CliAnsiParserStateEscapeBraceOneSemicolonModifiers);
            }
            return unnamed(parser, b);

        case CliAnsiParserStateEscapeBraceOneSemicolonModifiers:
            if (is_final(b)) return done(parser, parser->modifiers, cli_ansi_key_from_mnemonic((char)b));
            return unnamed(parser, b);

        case CliAnsiParserStateEscapeBraceParameters:
            return unnamed(parser, b);

        case CliAnsiParserStateEscapeO:
            if (is_parameter(b)) return pending(parser, CliAnsiParserStateEscapeBraceParameters);
            // rxvt's Ctrl+arrows.
            if (b >= 'a' && b <= 'd')
                return done(parser, CliModKeyCtrl, cli_ansi_key_from_mnemonic((char)(b - 0x20)));
            return done(parser, CliModKeyNo, cli_ansi_key_from_mnemonic((char)b));

        default:
            tovi_crash(TOVI_CRASH_KIND_FATAL);
    }
}

CliAnsiParserResult cli_ansi_parser_feed_timeout(CliAnsiParser* parser) {
    tovi_check(parser);
    if (parser->state == CliAnsiParserStateEscape) return done(parser, CliModKeyNo, CliKeyEsc);
    parser->state = CliAnsiParserStateInitial;
    parser->modifiers = 0;
    return CliAnsiParserResult{false, {0, 0}};
}

}  // extern "C"
