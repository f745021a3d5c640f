/*
 * Checks the resources embedded in the built starter program by reading them back through the
 * Windows API, without starting it. Version strings are checked row by row from a data table, the
 * manifest by searching its raw text, and the icon by counting. All the tests share one path,
 * fixed at compile time.
 */
#include <QtTest>

#include <windows.h>
#include <shellapi.h>

// What Explorer, the task bar and the system read from starter.exe itself.
class WindowsResourcesTest : public QObject
{
    Q_OBJECT

private slots:
    void versionInformationNamesTheProduct_data();
    void versionInformationNamesTheProduct();
    void manifestAsksForPerMonitorDpiAndLongPaths();
    void programCarriesItsIcon();

private:
    const std::wstring program = QString::fromUtf8(STARTER_PROGRAM).toStdWString();
};

void WindowsResourcesTest::versionInformationNamesTheProduct_data()
{
    // Column names and types must match the QFETCH calls in the test that reads these rows.
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("expected");
    QTest::newRow("product") << "ProductName" << QStringLiteral("Vellamorin starter");
    QTest::newRow("version") << "ProductVersion" << QStringLiteral(STARTER_PRODUCT_VERSION);
    QTest::newRow("company") << "CompanyName" << QStringLiteral(STARTER_COMPANY);
    QTest::newRow("file name") << "OriginalFilename" << QStringLiteral("starter.exe");
}

void WindowsResourcesTest::versionInformationNamesTheProduct()
{
    QFETCH(QString, key);
    QFETCH(QString, expected);
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(program.c_str(), &ignored);
    QVERIFY2(size > 0, "starter.exe has no version information");
    QByteArray data(int(size), '\0');
    QVERIFY(GetFileVersionInfoW(program.c_str(), 0, size, data.data()));
    // The block name is language and code page in hex: 0409 is US English, 04B0 is 1200, Unicode.
    // Strings stored under another pair are not found.
    const std::wstring query = L"\\StringFileInfo\\040904B0\\" + key.toStdWString();
    wchar_t *value = nullptr;
    UINT length = 0;
    // On success value points into data, so the buffer must outlive it.
    QVERIFY2(VerQueryValueW(data.constData(), query.c_str(), reinterpret_cast<void **>(&value),
                            &length),
             qPrintable(key));
    QCOMPARE(QString::fromWCharArray(value), expected);
}

void WindowsResourcesTest::manifestAsksForPerMonitorDpiAndLongPaths()
{
    // Mapping as a data file gives access to resources without running the program's code.
    HMODULE module = LoadLibraryExW(program.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    QVERIFY(module);
    // Type 24 is RT_MANIFEST, and ID 1 is the one used for an executable's process manifest.
    HRSRC resource = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
    QVERIFY2(resource, "starter.exe has no application manifest");
    // This constructor copies the bytes, so the text stays valid after FreeLibrary unmaps the
    // module.
    const QByteArray manifest(static_cast<const char *>(LockResource(LoadResource(module, resource))),
                              int(SizeofResource(module, resource)));
    FreeLibrary(module);
    // The match is literal: even different whitespace or quoting in the element fails.
    QVERIFY2(manifest.contains("<dpiAwareness xmlns=\"http://schemas.microsoft.com/SMI/2016/"
                               "WindowsSettings\">PerMonitorV2</dpiAwareness>"),
             manifest.constData());
    QVERIFY(manifest.contains(">true</longPathAware>"));
    QVERIFY(manifest.contains("requestedExecutionLevel level=\"asInvoker\""));
    QVERIFY(manifest.contains("{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}")); // Windows 10 and 11
}

void WindowsResourcesTest::programCarriesItsIcon()
{
    // Index -1 with null icon arrays returns the number of icons and creates no handles.
    QVERIFY(ExtractIconExW(program.c_str(), -1, nullptr, nullptr, 0) >= 1);
}

QTEST_GUILESS_MAIN(WindowsResourcesTest)
#include "tst_windowsresources.moc"
