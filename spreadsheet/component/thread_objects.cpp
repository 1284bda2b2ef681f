#include "spreadsheet/component/thread_objects.h"

namespace {
ExcelApp g_application;        // the window's thread's Excel程序1
ExcelWorkbooks g_workbooks;    // and Excel工作簿1
thread_local ExcelApp* t_application = nullptr;
thread_local ExcelWorkbooks* t_workbooks = nullptr;
}  // namespace

ExcelApp& ThreadExcelApp() { return t_application != nullptr ? *t_application : g_application; }
ExcelWorkbooks& ThreadExcelWorkbooks() { return t_workbooks != nullptr ? *t_workbooks : g_workbooks; }

ComponentsOfThisThread::ComponentsOfThisThread() {
  t_application = &app_;
  t_workbooks = &books_;
}

ComponentsOfThisThread::~ComponentsOfThisThread() {
  // The workbook object goes first: it holds objects of the application.
  books_.Release();
  app_.Release();
  t_application = nullptr;
  t_workbooks = nullptr;
}
