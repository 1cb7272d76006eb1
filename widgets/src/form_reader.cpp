// form_reader.cpp — reads a window description into a form: a tokenizer and a recursive
// parser that build the whole object tree first (so a malformed text creates nothing), then
// the loader that creates the components, sets their properties, fills the published
// fields, resolves references, rescales and finishes loading.
#include "control_p.h"
#include "form_p.h"

#include <widgets/control.h>
#include <widgets/strings.h>

#include <datasets/errors.h>

#include <QFile>
#include <QFontMetrics>
#include <QHash>

namespace {

// Bounds the recursion of the parser, and with it that of Loader, which walks the same tree. The
// root is depth 0, so 64 levels below it are accepted and the 65th is refused.
constexpr int kMaxNesting = 64;

QString expected(int line, const QString& what) {
    return QString::fromLatin1(strings::kReadExpected).arg(line).arg(what);
}

// --- tokens --------------------------------------------------------------------------------

struct Token {
    enum class Kind {
        Identifier,
        Integer,
        Float,
        String,
        Colon,
        Equals,
        LBrace,
        RBrace,
        LBracket,
        RBracket,
        Comma,
        End
    };
    // A token that nothing fills in is therefore End, which Tokenizer::next relies on when the
    // text runs out.
    Kind kind = Kind::End;
    QString text;  ///< identifier (possibly dotted) or string contents
    long long integer = 0;
    double real = 0;
    int line = 1;
};

// Reads the text once, front to back, one token per call. pos_ is the next unread character and
// line_ the line it is on.
class Tokenizer {
public:
    explicit Tokenizer(const QByteArray& text) : text_(QString::fromUtf8(text)) {}

    // Once the text is used up, each further call returns End again, so the parser may look ahead
    // without checking.
    Token next() {
        skipBlanksAndComments();
        Token t;
        // Taken after the blanks are skipped, so that an error names the token's own line and not
        // the line where the previous token ended.
        t.line = line_;
        if (pos_ >= text_.size()) return t;
        const QChar c = text_[pos_];
        switch (c.unicode()) {
        case ':':
            ++pos_;
            t.kind = Token::Kind::Colon;
            return t;
        case '=':
            ++pos_;
            t.kind = Token::Kind::Equals;
            return t;
        case '{':
            ++pos_;
            t.kind = Token::Kind::LBrace;
            return t;
        case '}':
            ++pos_;
            t.kind = Token::Kind::RBrace;
            return t;
        case '[':
            ++pos_;
            t.kind = Token::Kind::LBracket;
            return t;
        case ']':
            ++pos_;
            t.kind = Token::Kind::RBracket;
            return t;
        case ',':
            ++pos_;
            t.kind = Token::Kind::Comma;
            return t;
        case '"': return string(t);
        default: break;
        }
        if (isIdentifierStart(c)) return identifier(t);
        // A lone '-' or '$' also goes to number(), which refuses it because no digits follow.
        if (c.isDigit() || c == QLatin1Char('-') || c == QLatin1Char('$')) return number(t);
        throw EReadError(QString::fromLatin1(strings::kReadInvalidCharacter).arg(line_).arg(c));
    }

private:
    static bool isIdentifierStart(QChar c) {
        // Only ASCII letters count; an accented letter outside a string ends in the invalid
        // character error.
        return (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) || (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
            c == QLatin1Char('_');
    }
    static bool isIdentifierChar(QChar c) {
        return isIdentifierStart(c) || (c >= QLatin1Char('0') && c <= QLatin1Char('9'));
    }

    /// Skips spaces and line ends, and lines whose first non-blank character is '#'.
    void skipBlanksAndComments() {
        // A call may start in the middle of a line, so the previous character decides. In "Width =
        // 320 # note" the '#' does not open a comment and is refused as an invalid character,
        // while an indented '#' on its own line does.
        bool lineStart = pos_ == 0 || text_[pos_ - 1] == QLatin1Char('\n');
        while (pos_ < text_.size()) {
            const QChar c = text_[pos_];
            if (c == QLatin1Char('\n')) {
                // The only place where the line count grows. Comments stop before their line end
                // and strings cannot contain one, so each line end passes through here.
                ++line_;
                ++pos_;
                lineStart = true;
            } else if (c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\r')) {
                ++pos_;
            } else if (c == QLatin1Char('#') && lineStart) {
                while (pos_ < text_.size() && text_[pos_] != QLatin1Char('\n')) ++pos_;
            } else {
                break;
            }
        }
    }

    // Expects pos_ on the opening quote and leaves it after the closing one. There are no
    // backslash escapes: a backslash is an ordinary character.
    Token string(Token t) {
        // "..." on one line; "" stands for one quote.
        ++pos_;
        QString s;
        for (;;) {
            if (pos_ >= text_.size() || text_[pos_] == QLatin1Char('\n'))
                throw EReadError(QString::fromLatin1(strings::kReadUnterminatedString).arg(t.line));
            const QChar c = text_[pos_++];
            if (c == QLatin1Char('"')) {
                // The next character tells a doubled quote from the closing one: "a""b" yields
                // a"b, while "" followed by anything but a quote is the empty string.
                if (pos_ < text_.size() && text_[pos_] == QLatin1Char('"')) {
                    s += c;
                    ++pos_;
                    continue;
                }
                break;
            }
            s += c;
        }
        t.kind = Token::Kind::String;
        t.text = s;
        return t;
    }

    Token identifier(Token t) {
        // Dotted names ("Font.Height") are one token.
        const qsizetype start = pos_;
        for (;;) {
            while (pos_ < text_.size() && isIdentifierChar(text_[pos_])) ++pos_;
            // The dot is taken only when a name follows it. In "Font. " the token is "Font", and
            // the dot left behind is refused by the following next().
            if (pos_ + 1 < text_.size() && text_[pos_] == QLatin1Char('.') && isIdentifierStart(text_[pos_ + 1])) {
                ++pos_;
                continue;
            }
            break;
        }
        t.kind = Token::Kind::Identifier;
        t.text = text_.mid(start, pos_ - start);
        return t;
    }

    // Handles $hex, integers and decimals, with pos_ on the first character. Conversion failures,
    // including integers too large for long long, end in the same "number" error.
    Token number(Token t) {
        const qsizetype start = pos_;
        bool ok = false;
        if (text_[pos_] == QLatin1Char('$')) {
            // $hex, as colours are often written.
            ++pos_;
            while (pos_ < text_.size() && isIdentifierChar(text_[pos_])) ++pos_;
            // The loop above takes every letter and digit, not just hex ones, so "$12xy" fails as
            // a whole instead of splitting into a number and a name. "$FF" gives 255, and a bare
            // "$" fails on the empty text.
            t.integer = text_.mid(start + 1, pos_ - start - 1).toLongLong(&ok, 16);
            t.kind = Token::Kind::Integer;
        } else {
            if (text_[pos_] == QLatin1Char('-')) ++pos_;
            bool isFloat = false;
            // Only the first dot belongs to the number: "1.2.3" gives 1.2 and leaves ".3", which
            // the following next() refuses. Exponents are not read, so "1e5" fails the check for
            // letters below.
            while (pos_ < text_.size() && (text_[pos_].isDigit() || (text_[pos_] == QLatin1Char('.') && !isFloat))) {
                isFloat = isFloat || text_[pos_] == QLatin1Char('.');
                ++pos_;
            }
            // A number runs into letters ("12ab"): not a number.
            const bool clean = pos_ >= text_.size() || !isIdentifierChar(text_[pos_]);
            const QString digits = text_.mid(start, pos_ - start);
            if (isFloat) {
                t.real = digits.toDouble(&ok);
                t.kind = Token::Kind::Float;
            } else {
                t.integer = digits.toLongLong(&ok);
                t.kind = Token::Kind::Integer;
            }
            ok = ok && clean;
        }
        if (!ok) throw EReadError(expected(t.line, QStringLiteral("number")));
        return t;
    }

    QString text_;
    qsizetype pos_ = 0;
    int line_ = 1;
};

// --- parser --------------------------------------------------------------------------------

class Parser {
public:
    // Loads the first token, so current_ is the one token of lookahead from the start; a bad first
    // character therefore throws from the constructor.
    explicit Parser(const QByteArray& text) : tokens_(text) { advance(); }

    detail::ObjectNode parseDescription() {
        detail::ObjectNode root = parseObject(0);
        // A description holds exactly one root object; a second one after its closing brace is an
        // error.
        if (current_.kind != Token::Kind::End)
            throw EReadError(expected(current_.line, QStringLiteral("end of description")));
        return root;
    }

private:
    void advance() { current_ = tokens_.next(); }

    // Checks the lookahead, then moves on and returns the token passed. On a mismatch the error
    // names the line of the token found, which may be later than the line where something is
    // missing.
    Token take(Token::Kind kind, const char* what) {
        if (current_.kind != kind) throw EReadError(expected(current_.line, QString::fromLatin1(what)));
        Token t = current_;
        advance();
        return t;
    }

    // The tokenizer joins dotted names into one token, which suits properties such as Font.Height,
    // so component and class names must refuse dots themselves.
    static bool isSimpleName(const QString& name) { return !name.contains(QLatin1Char('.')); }

    // Used for the root only; for nested components parseBody has already consumed the name and
    // calls parseObjectAfterName directly.
    detail::ObjectNode parseObject(int depth) {
        const Token name = take(Token::Kind::Identifier, "component name");
        return parseObjectAfterName(name, depth);
    }

    /// The rest of a component once its name is read: ': Class { ... }'.
    detail::ObjectNode parseObjectAfterName(const Token& name, int depth) {
        // Checked before going deeper, so an overly nested text ends in an error instead of
        // exhausting the stack.
        if (depth > kMaxNesting) throw EReadError(QString::fromLatin1(strings::kReadNestedTooDeeply).arg(name.line));
        if (!isSimpleName(name.text)) throw EReadError(expected(name.line, QStringLiteral("component name")));
        take(Token::Kind::Colon, "':'");
        const Token cls = take(Token::Kind::Identifier, "class name");
        if (!isSimpleName(cls.text)) throw EReadError(expected(cls.line, QStringLiteral("class name")));
        return parseBody(name, cls, depth);
    }

    detail::ObjectNode parseBody(const Token& name, const Token& cls, int depth) {
        detail::ObjectNode node;
        node.line = name.line;
        node.name = name.text;
        node.className = cls.text;
        take(Token::Kind::LBrace, "'{'");
        for (;;) {
            if (current_.kind == Token::Kind::RBrace) {
                advance();
                return node;
            }
            if (current_.kind == Token::Kind::End) throw EReadError(expected(current_.line, QStringLiteral("'}'")));
            if (current_.kind != Token::Kind::Identifier)
                throw EReadError(expected(current_.line, QStringLiteral("property, component or '}'")));
            // A property and a nested component both begin with a name, so it is kept until the
            // next token decides: ':' opens a component and '=' a property.
            Token first = current_;
            advance();
            if (current_.kind == Token::Kind::Colon) {
                // Children and properties go to separate lists, so their relative order in the
                // text is lost; the loader sets a component's properties before creating its
                // children.
                node.children.push_back(parseObjectAfterName(first, depth + 1));
            } else if (current_.kind == Token::Kind::Equals) {
                advance();
                detail::PropertyNode p;
                p.name = first.text;
                p.line = first.line;
                p.value = parseValue();
                node.properties.push_back(std::move(p));
            } else {
                throw EReadError(expected(current_.line, QStringLiteral("'=' or ':'")));
            }
        }
    }

    // Starts on the value's first token and leaves current_ on the token after the value.
    PropertyValue parseValue() {
        PropertyValue v;
        switch (current_.kind) {
        case Token::Kind::Integer:
            v.kind = PropertyValue::Kind::Integer;
            v.integer = current_.integer;
            break;
        case Token::Kind::Float:
            v.kind = PropertyValue::Kind::Float;
            v.real = current_.real;
            break;
        case Token::Kind::String:
            v.kind = PropertyValue::Kind::String;
            v.text = current_.text;
            break;
        case Token::Kind::Identifier:
            v.kind = PropertyValue::Kind::Identifier;
            v.text = current_.text;
            break;
        case Token::Kind::LBracket: {
            v.kind = PropertyValue::Kind::Set;
            advance();
            // Leaves the switch for an empty set "[]"; as with a filled one, the closing bracket
            // is consumed by the advance() after the switch.
            if (current_.kind == Token::Kind::RBracket) break;
            for (;;) {
                v.items.append(take(Token::Kind::Identifier, "identifier").text);
                if (current_.kind == Token::Kind::Comma) {
                    // Another identifier must follow a comma, so "[akLeft,]" is an error.
                    advance();
                    continue;
                }
                if (current_.kind != Token::Kind::RBracket)
                    throw EReadError(expected(current_.line, QStringLiteral("',' or ']'")));
                break;
            }
            break;
        }
        default: throw EReadError(expected(current_.line, QStringLiteral("value")));
        }
        advance();
        return v;
    }

    Tokenizer tokens_;
    Token current_;
};

}  // namespace

namespace detail {

ObjectNode parseDescription(const QByteArray& text) { return Parser(text).parseDescription(); }

}  // namespace detail

// --- loading -------------------------------------------------------------------------------

namespace {

/// Creates one component and its nested ones, depth first, in description order.
class Loader {
public:
    // info is null when the form's class is not registered; fillPublishedField then does nothing.
    Loader(TForm& form, const detail::FormClassInfo* info) : form_(form), info_(info) {}

    // Sets properties in description order. path serves only the messages, so an error reads as
    // component path, property name and line.
    void setProperties(TComponent& component, const detail::ObjectNode& node, const QString& path) {
        for (const detail::PropertyNode& p : node.properties) {
            try {
                // fixups_ is shared by the whole load, so a reference may name a component that is
                // created later; it is resolved in finish().
                component.setProperty(p.name, p.value, fixups_);
            } catch (const EPropertyError& e) {
                throw EPropertyError(context(path + QLatin1Char('.') + p.name, p.line, e));
            }
        }
    }

    void createChildren(const detail::ObjectNode& node, QWidget* parentWidget, const QString& path) {
        for (const detail::ObjectNode& child : node.children) createComponent(child, parentWidget, path);
    }

    // Call once, after the whole tree is created. References are resolved first, since every
    // component now exists, then the layout is rescaled while everything is still loading, and
    // last the form and its components, in creation order, are told that loading has ended.
    void finish() {
        fixups_.resolve(&form_);
        FormReader::rescale(form_);
        form_.endLoading();
        for (TComponent* c : created_) c->endLoading();
    }

private:
    static QString context(const QString& path, int line, const Exception& e) {
        return QString::fromLatin1(strings::kReadComponentError).arg(path).arg(line).arg(e.message());
    }

    void createComponent(const detail::ObjectNode& node, QWidget* parentWidget, const QString& parentPath) {
        const QString path = parentPath + QLatin1Char('.') + node.name;
        TComponent* component = nullptr;
        try {
            component = TClassRegistry::instance().create(node.className, &form_);
        } catch (const EClassNotFound& e) {
            // Rethrown as the same type, so callers can still tell an unknown class from a bad
            // property.
            throw EClassNotFound(context(path, node.line, e));
        }
        // Owned by the form from here on: an error below leaves it to the form's cleanup.
        component->beginLoading();
        // Parents come before their children here, and finish() ends loading in that order.
        created_.push_back(component);
        try {
            component->setName(node.name);
        } catch (const EPropertyError& e) {
            throw EPropertyError(context(path, node.line, e));
        }
        auto* control = dynamic_cast<TControl*>(component);
        // Comes before the properties and children, so these are applied to a control that already
        // has its place in the widget tree.
        if (control) control->setParentWidget(parentWidget);
        fillPublishedField(*component, node);
        setProperties(*component, node, path);
        // A component without a widget passes on its own parent's widget, so controls nested in a
        // non-visual component land on the nearest enclosing widget.
        createChildren(node, control && control->widget() ? control->widget() : parentWidget, path);
    }

    // Points the form's member named like the component at it, ignoring case. The first matching
    // field ends the search, and a component without a field is not an error.
    void fillPublishedField(TComponent& component, const detail::ObjectNode& node) {
        if (!info_) return;
        for (const TPublishedField& field : info_->fields) {
            if (field.name.compare(node.name, Qt::CaseInsensitive) != 0) continue;
            // A refused assignment stops the load, because the form's code would otherwise use a
            // member that was never filled.
            if (!field.assign(form_, &component))
                throw EReadError(QString::fromLatin1(strings::kReadComponentError)
                                     .arg(form_.name() + QLatin1Char('.') + node.name)
                                     .arg(node.line)
                                     .arg(QString::fromLatin1(strings::kFieldTypeMismatch)
                                              .arg(field.name, field.typeName, component.className())));
            return;
        }
    }

    TForm& form_;
    const detail::FormClassInfo* info_;
    TFixups fixups_;
    std::vector<TComponent*> created_;
};

}  // namespace

void FormReader::read(TForm& form, const QByteArray& text) {
    // Parsing comes before any change to the form, so a syntax error leaves it as it was.
    const detail::ObjectNode root = detail::parseDescription(text);
    const QString className = form.className();
    // The text must be for this form's own class, compared without case; otherwise published
    // fields and properties would be matched against the wrong form.
    if (root.className.compare(className, Qt::CaseInsensitive) != 0) throw EReadError(expected(root.line, className));
    try {
        form.setName(root.name);
    } catch (const EPropertyError& e) {
        throw EPropertyError(
            QString::fromLatin1(strings::kReadComponentError).arg(root.name).arg(root.line).arg(e.message()));
    }
    form.beginLoading();
    // typeid on the reference gives the form's actual subclass, which is the key the registry
    // uses.
    Loader loader(form, detail::findFormClass(typeid(form)));
    // The form's own properties come first, so its font and size are in place before the controls
    // are created on the client area.
    loader.setProperties(form, root, root.name);
    loader.createChildren(root, form.clientArea(), root.name);
    loader.finish();
}

// --- rescaling -------------------------------------------------------------------------------

void FormReader::rescale(TForm& form) {
    const int designed = form.d->pixelsPerInch;
    const int screen = screenPixelsPerInch();
    // Without a recorded density there is nothing to scale from, so the form keeps its designed
    // size.
    if (designed <= 0 || screen <= 0 || screen == designed) return;
    // The font follows the screen's density...
    const QFont font = scaledFont(form.d->window->font(), screen, designed);
    // A form designed at 96 and shown at 144 gets fonts 144/96 = 1.5 times as large.
    form.d->window->setFont(font);
    for (TComponent* c : form.components())
        if (auto* control = dynamic_cast<TControl*>(c)) control->scaleFontBy(screen, designed);
    // ...and positions and sizes follow the text height that font gives.
    const int oldHeight = form.d->textHeight;
    // Real font heights do not grow exactly with density, so the layout uses the measured ratio:
    // with TextHeight 13 and a new height of 20, a client width of 312 becomes 312 * 20 / 13 =
    // 480.
    const int newHeight = QFontMetrics(font).height();
    // Without a TextHeight only the fonts are scaled; positions and sizes stay as designed.
    if (oldHeight <= 0 || newHeight == oldHeight) return;
    for (TComponent* c : form.components())
        if (auto* control = dynamic_cast<TControl*>(c)) control->scaleBy(newHeight, oldHeight);
    // Must be read before clientSize is overwritten below; it covers both a client size given
    // directly and one derived from the frame.
    const QSize client = form.d->designedClientSize();
    form.d->clientSize =
        QSize(mulDiv(client.width(), newHeight, oldHeight), mulDiv(client.height(), newHeight, oldHeight));
    // Makes applyGeometry use the scaled client size as it is. The frame then gets the unscaled
    // border and caption added: 480 becomes 488 wide.
    form.d->clientSizeSet = true;
    form.d->frame.setSize(
        form.d->clientSize +
        QSize(2 * detail::kDesignedFrameWidth, 2 * detail::kDesignedFrameWidth + detail::kDesignedCaptionHeight));
    form.d->textHeight = newHeight;
    form.d->applyGeometry();
}

namespace {
// Created on first use, so descriptions may be registered from static initializers in other files,
// whatever order those run in.
QHash<QString, QByteArray>& registeredDescriptions() {
    static QHash<QString, QByteArray> descriptions;
    return descriptions;
}
}  // namespace

// Upper case matches the key that TForm::loadDescription looks up. Registering a name again
// replaces its earlier text.
void registerFormDescription(const QString& resourceName, const QByteArray& text) {
    registeredDescriptions().insert(resourceName.toUpper(), text);
}

// A compiled-in resource takes precedence; the registered descriptions are consulted only when no
// such file opens.
void TForm::loadDescription() {
    const QString resource = className().toUpper();
    // Qt resource paths are case-sensitive, so the file must be stored under the class name in
    // upper case, for example :/forms/TMAINFORM.
    QFile file(QStringLiteral(":/forms/") + resource);
    if (file.open(QIODevice::ReadOnly)) {
        readDescription(file.readAll());
        return;
    }
    const auto it = registeredDescriptions().constFind(resource);
    if (it == registeredDescriptions().constEnd())
        throw EReadError(QString::fromLatin1(strings::kResourceNotFound).arg(resource));
    readDescription(*it);
}

void TForm::readDescription(const QByteArray& text) { FormReader::read(*this, text); }
