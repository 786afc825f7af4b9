/*
 * Keeps a table from exchange error codes to the texts shown for them, one copy per thread, built
 * from a fixed initial table the first time a thread uses it. Lookups leave the table unchanged
 * and give an empty text for an unknown code. Setting a text adds or replaces an entry on the
 * calling thread only, and a reset rebuilds that thread's copy from the initial table, which also
 * drops codes added along the way.
 */
#include "exchange/exchangeerror.h"

#include <map>

namespace kvelto {

namespace {

// Builds a fresh map on every call, so a reset gets the initial texts even after entries were
// replaced. Code 3 has no entry, so its text is empty.
std::map<int, QString> initialTexts()
{
    // Joins the lines of the multi-line text under code 27 with CR LF line ends.
    const QString crlf = QStringLiteral("\r\n");
    return {
        {0, QStringLiteral("Операция успешно завершена")},
        {1, QStringLiteral("Ошибка открытия порта")},
        {2, QStringLiteral("Ошибка связи с удаленной базой")},
        {4, QStringLiteral("Не верный тип прибора")},
        {5, QStringLiteral("Не верный номер базы")},
        {6, QStringLiteral("Не верное значение кода товара")},
        {7, QStringLiteral("Не верное значение стоимости товара")},
        {8, QStringLiteral("Не верное значение отдела")},
        {9, QStringLiteral("Не верное значение признака весов")},
        {10, QStringLiteral("Не верное значение товарной группы")},
        {11, QStringLiteral("Не верный номер товара")},
        {12, QStringLiteral("Не верный номер блока КЛ")},
        {13, QStringLiteral("Не верное значение типа товара")},
        {14, QStringLiteral("Ошибка при работе с KveltoCE")},
        {15, QStringLiteral("Ошибка драйвера терминала \"Терминал-ZT01\"")},
        {16, QStringLiteral("Ошибка записи товара в базу ККМ")},
        {17, QStringLiteral("Не удалось стереть базу товаров")},
        {18, QStringLiteral("Не удалось загрузить библиотеку Larm_TCP_Dll.dll")},
        {19, QStringLiteral("Неизвестная ошибка весов (Pirn Larm)")},
        {20, QStringLiteral("PLU принята весами, но не понята")},
        {21, QStringLiteral("В весах нет свободной памяти, PLU не загружена")},
        {22, QStringLiteral("Не установлено соединение с весами")},
        {23, QStringLiteral("Нет готовности весов к обмену")},
        {24, QStringLiteral("Нет ответа от весов на отправленную PLU")},
        {25, QStringLiteral("Нет свободного места в базе товаров")},
        {26, QStringLiteral("Прочитанные из ЧПМ данные имеют некорректный формат")},
        {27, QStringLiteral("Касса не обнаружена!") + crlf + crlf
                 + QStringLiteral("Необходимо включить на кассе режим") + crlf
                 + QStringLiteral("\"MSD-устройство\" и подключить ее к USB-порту ПК.") + crlf
                 + QStringLiteral("Также необходимо убедиться, что в настроке программы") + crlf
                 + QStringLiteral("указан правильный заводской номер кассы.")},
        {28, QStringLiteral("Данная версия ПО не поддерживается")},
        {29, QStringLiteral("Файловая ошибка при записи базы товаров")},
        {30, QStringLiteral("Файловая ошибка при чтении базы товаров")},
        {31, QStringLiteral("Файловая ошибка при чтении журнала продаж")},
    };
}

// Per thread, as the codes are: a driver's own text belongs to the failure
// of its thread's operation.
std::map<int, QString> &texts()
{
    // Initialised on a thread's first call, so a change made on one thread never reaches the table
    // of another.
    thread_local std::map<int, QString> table = initialTexts();
    return table;
}

} // namespace

QString exchangeErrorText(int code)
{
    const auto &table = texts();
    // find is used rather than operator[] so that looking up an unknown code does not add an empty
    // entry to the table.
    const auto it = table.find(code);
    return it == table.end() ? QString() : it->second;
}

void setExchangeErrorText(int code, const QString &text)
{
    // operator[] inserts the code when it is absent, so a code without an initial text can gain
    // one.
    texts()[code] = text;
}

void resetExchangeErrorTexts()
{
    // Replaces this thread's whole table, which removes codes that only setExchangeErrorText had
    // added.
    texts() = initialTexts();
}

} // namespace kvelto
