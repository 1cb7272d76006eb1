// errors_test.cpp — the error classes' names and EDBEngineError's message built from the
// engine's error stack.
#include <datasets/errors.h>

#include <gtest/gtest.h>

namespace {

// The entry's code is always KeyViolation, so the cases differ only in text, context and native
// code. A nonzero nativeCode stands for an entry that carries a server's own text, as in
// ServerTextLeftOut.
engine::ErrorEntry entry(const char* text, const char* context = "", int nativeCode = 0) {
    return {engine::KeyViolation, nativeCode, text, context};
}

struct StackCase {
    // Becomes the last part of the test's name, so it must be unique here and hold only letters,
    // digits and underscores.
    const char* name;
    std::vector<engine::ErrorEntry> stack;
    const char* message;
};

class EngineMessage : public testing::TestWithParam<StackCase> {};

}  // namespace

// Checks the static builder and the message of a constructed error against the same text, so the
// two can't drift apart.
TEST_P(EngineMessage, IsBuiltFromTheStack) {
    engine::Status status;
    // NothingLeft and NoStack give no line to show, so their "Engine error $2304" depends on this
    // code. Setting another code here changes what those two cases must expect.
    status.code = engine::KeyViolation;
    status.stack = GetParam().stack;
    EXPECT_EQ(EDBEngineError::buildMessage(status).toStdString(), GetParam().message);
    EXPECT_EQ(EDBEngineError(status).message().toStdString(), GetParam().message);
}

// Lines are taken entry by entry, text before context, and joined with newlines. In
// EmptyAndRepeatedLinesLeftOut the candidates are "Key violation.", "", "Key violation.", "Field:
// Id", "" and "Field: Id"; dropping blanks and repeats leaves two lines. In ServerTextLeftOut the
// entry with native code 1 loses "ORA-1" but keeps its context.
INSTANTIATE_TEST_SUITE_P(, EngineMessage,
                         testing::Values(StackCase{"TextOnly", {entry("Key violation.")}, "Key violation."},
                                         StackCase{"ContextOfTheError",
                                                   {entry("Record locked by another user.", "User: ann (pid 7)")},
                                                   "Record locked by another user.\nUser: ann (pid 7)"},
                                         StackCase{
                                             "DetailEntries",
                                             {entry("Table does not exist."), entry("", "Table: C:\\TEMP\\DATA.DB")},
                                             "Table does not exist.\nTable: C:\\TEMP\\DATA.DB"},
                                         StackCase{"EmptyAndRepeatedLinesLeftOut",
                                                   {entry("Key violation.", ""), entry("Key violation.", "Field: Id"),
                                                    entry("", "Field: Id")},
                                                   "Key violation.\nField: Id"},
                                         StackCase{"ServerTextLeftOut",
                                                   {entry("Invalid value."), entry("ORA-1", "Field: Qty", 1)},
                                                   "Invalid value.\nField: Qty"},
                                         StackCase{"NothingLeft", {entry("", "")}, "Engine error $2304"},
                                         StackCase{"NoStack", {}, "Engine error $2304"}),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(Errors, ClassNames) {
    EXPECT_EQ(EDatabaseError("x").className(), "EDatabaseError");
    EXPECT_EQ(EDBEngineError(engine::Status::error(engine::IoError, "x")).className(), "EDBEngineError");
    EXPECT_EQ(EConvertError("x").className(), "EConvertError");
    EXPECT_EQ(EAbort("x").className(), "EAbort");
    EXPECT_EQ(EPropertyError("x").className(), "EPropertyError");
    EXPECT_EQ(EClassNotFound("x").className(), "EClassNotFound");
    EXPECT_EQ(EReadError("x").className(), "EReadError");
}

TEST(Errors, CheckRaisesOnlyForFailures) {
    // A default-constructed Status counts as success.
    EXPECT_NO_THROW(check(engine::Status{}));
    try {
        check(engine::Status::error(engine::TableNotFound, "Table does not exist."));
        // FAIL records the failure and returns from the test, so a check that raises nothing can't
        // pass unnoticed.
        FAIL() << "no error raised";
    } catch (const EDBEngineError& e) {
        EXPECT_EQ(e.errorCode(), engine::TableNotFound);
        EXPECT_STREQ(e.what(), "Table does not exist.");
    }
}
