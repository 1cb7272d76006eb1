// Unit1.cpp — registers TForm1 and its published component fields with the form reader,
// which fills them by name while it reads the window description.
#include "Unit1.h"

TForm1* Form1 = nullptr;

namespace {
const TFormClass<TForm1> registration(QStringLiteral("TForm1"),
                                      {
                                          published(QStringLiteral("DBGrid1"), &TForm1::DBGrid1),
                                          published(QStringLiteral("DBNavigator1"), &TForm1::DBNavigator1),
                                          published(QStringLiteral("Table1"), &TForm1::Table1),
                                          published(QStringLiteral("DataSource1"), &TForm1::DataSource1),
                                      });
}  // namespace
