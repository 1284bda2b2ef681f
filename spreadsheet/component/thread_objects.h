#pragma once
// The component's objects as the batch knows them: Excel程序1, the
// application object, and Excel工作簿1, the workbook object, one pair for
// each thread that drives a spreadsheet application.

#include "spreadsheet/component/application_object.h"
#include "spreadsheet/component/workbook_object.h"

// The pair the calling thread drives. The window's thread drives the
// spreadsheet application through the process-wide pair; a worker of a
// parallel batch drives its own, set up by ComponentsOfThisThread.
ExcelApp& ThreadExcelApp();
ExcelWorkbooks& ThreadExcelWorkbooks();
#define Excel程序1 (ThreadExcelApp())
#define Excel工作簿1 (ThreadExcelWorkbooks())

// A worker thread's own Excel程序1 and Excel工作簿1, for as long as this lives
// (on the worker's stack). Only a plain pointer is kept per thread: MinGW-w64
// frees a thread's storage before it runs the destructors of its thread_local
// objects, so a thread_local object with a destructor crashes the thread's end.
class ComponentsOfThisThread {
 public:
  ComponentsOfThisThread();
  ~ComponentsOfThisThread();
  ComponentsOfThisThread(const ComponentsOfThisThread&) = delete;
  ComponentsOfThisThread& operator=(const ComponentsOfThisThread&) = delete;

 private:
  ExcelApp app_;
  ExcelWorkbooks books_;
};
