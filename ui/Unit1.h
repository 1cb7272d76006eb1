// Unit1.h — the main window: a data grid over the table with a navigator bar under it.
// Everything it does comes from its window description (Unit1.form, the resource "TFORM1")
// and the components that description configures; the class itself only publishes them.
#pragma once

#include <datasets/dataset.h>
#include <datasets/table.h>
#include <widgets/dbgrid.h>
#include <widgets/forms.h>
#include <widgets/navigator.h>

class TForm1 : public TForm {
public:
    using TForm::TForm;

    TDBGrid* DBGrid1 = nullptr;
    TDBNavigator* DBNavigator1 = nullptr;
    TTable* Table1 = nullptr;
    TDataSource* DataSource1 = nullptr;
};

/// The one TForm1 instance; set as soon as it exists, cleared if its construction fails.
extern TForm1* Form1;
