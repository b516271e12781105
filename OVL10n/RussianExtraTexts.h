/*
 * Holds the second Russian table as a compile-time list of English-to-Russian pairs, grouped by
 * the window or feature that shows them. RussianExtraTable decodes this list and looks texts up by
 * their English, so a key matches only when it is the shown English exactly, down to curly quotes,
 * the single ellipsis character and embedded line breaks: "Find" and "Find…" are two separate
 * entries. The translations carry over their key's placeholders, the plain %@ as well as numbered
 * ones such as %1$@ and %2$@, and keep the line breaks that set off a trailing %@ list. The key
 * "section\x04Paste" carries a prefix before the separator byte, so it is a different key from a
 * plain "Paste".
 */
#pragma once

#include "OVL10n/RussianTexts.h"

// Russian texts for the shown texts that are not in the main table: menu titles,
// status words, storage and decoding errors, and the session colour names built
// from their stored values. Consulted only for keys the main table lacks, so an
// entry here never changes a text the main table already translates; a key must
// not appear in both.

namespace RussianExtraTexts {

// The English key comes first in each pair and the Russian text second, both as plain string
// literals. Because the array is inline constexpr, every file that includes this header shares one
// definition of it. RussianExtraTable::stringPairs() decodes the entries in this order, so this
// order is the one that checks over the whole table walk. The size and rate keys, such as "%@ kB"
// and "%@ Mb/s", hold only the unit and leave the number to %@. For example, "%@ MB" becomes "%@
// МБ" and "%@ Gb/s" becomes "%@ Гбит/с".
inline constexpr RussianTexts::StringPair strings[] = {
    // Application menu.
    {"File", "Файл"},
    {"Help", "Справка"},
    {"Settings…", "Настройки…"},
    {"About Orvalis", "О программе Orvalis"},
    {"Quit Orvalis", "Завершить Orvalis"},
    {"Hide Sidebar", "Скрыть боковую панель"},
    {"Show Sidebar", "Показать боковую панель"},

    // Settings window.
    {"SSH", "SSH"},
    // The section title (a noun), not the button (a verb); see LC.
    {"section\x04Paste", "Вставка"},

    // The session card: the master connection outlived the tab that opened it.
    {"left open by a tab that was closed", "осталось открытым после закрытой вкладки"},

    // The welcome card of local tabs: the key restarts a shell only once it ended.
    {"restart an ended shell", "перезапустить завершённую оболочку"},

    // Code editor and remote editor windows.
    {"Find", "Найти"},
    {"Find…", "Найти…"},
    {"Edit", "Правка"},
    {"Close", "Закрыть"},
    {"Undo", "Отменить"},
    {"Redo", "Повторить"},
    {"Cut", "Вырезать"},
    {"Saved %@ (written in place)", "Сохранено %@ (записано поверх файла)"},
    {"Saved %@ (created again: it had been deleted on the server)",
     "Сохранено %@ (создан заново: на сервере он был удалён)"},
    {"“%@” appeared on the server again during the save. Save again to decide what to do with it.",
     "Во время сохранения «%@» снова появился на сервере. Сохраните ещё раз, чтобы решить, что с ним делать."},
    {"“%@” is now a link on the server", "«%@» теперь ссылка на сервере"},
    {"After you opened it, the file was replaced by a symbolic link to “%@”. Overwrite the file the link leads to "
     "with your text?",
     "После того как вы его открыли, файл заменили символической ссылкой на «%@». Записать ваш текст в файл, на "
     "который ведёт ссылка?"},
    {"Convert “%@” to UTF-8?", "Преобразовать «%@» в UTF-8?"},
    {"Some characters can’t be written in the file’s encoding (%@). Saving converts the whole file to UTF-8.",
     "Некоторые символы нельзя записать в кодировке файла (%@). При сохранении весь файл будет преобразован в UTF-8."},
    {"Convert to UTF-8", "Преобразовать в UTF-8"},

    // Sidebar.
    {"SFTP", "SFTP"},

    // Session icons, as the session editor names them.
    {"Server", "Сервер"},
    {"Desktop", "Настольный компьютер"},
    {"Laptop", "Ноутбук"},
    {"Cloud", "Облако"},
    {"Processor", "Процессор"},
    {"External Drive", "Внешний диск"},
    {"Home", "Дом"},
    {"Office", "Офис"},
    {"Shield", "Щит"},
    {"Globe", "Глобус"},
    {"Lab", "Лаборатория"},
    {"Tools", "Инструменты"},
    {"Games", "Игры"},
    {"Display", "Монитор"},
    {"Other", "Другое"},
    // Terminal: its context menu and the pseudo-terminal's errors.
    {"Copy", "Копировать"},
    {"Select All", "Выделить всё"},
    {"cannot open a pseudo-terminal: %@", "не удалось открыть псевдотерминал: %@"},
    {"cannot change to the folder %@: %@", "не удалось перейти в папку %@: %@"},

    // X11.
    {"The X server was stopped before it finished starting.", "X-сервер был остановлен до завершения запуска."},
    {"No screen is switched on, so X11 windows have nowhere to appear.",
     "Ни один экран не включён, поэтому окнам X11 негде появиться."},
    {"The text copied in an X11 window is larger than 8 MB and was not put on the clipboard.",
     "Текст, скопированный в окне X11, больше 8 МБ и не помещён в буфер обмена."},
    {"The text on the clipboard is larger than 8 MB and can’t be pasted into X11 windows.",
     "Текст в буфере обмена больше 8 МБ, его нельзя вставить в окна X11."},
    {"Another X11 program wrote into the text copied in an X11 window, so it was not put on the clipboard.",
     "Другая программа X11 вмешалась в текст, скопированный в окне X11, поэтому он не помещён в буфер обмена."},
    {"An X11 program was closed because it opened a window larger than the X server can hold.",
     "Программа X11 закрыта: она открыла окно больше, чем может вместить X-сервер."},
    {"An X11 program tried to change what the keys type in X11 windows. The change was undone.",
     "Программа X11 попыталась изменить то, что печатают клавиши в окнах X11. Изменение отменено."},

    // Connection start.
    {"The banner file could not be written.", "Не удалось записать файл баннера."},

    // Session library storage.
    {"Changes to the session library will not be saved, so that the file is not overwritten.",
     "Изменения в библиотеке сессий не будут сохранены, чтобы не перезаписать файл."},
    {"sessions.json could not be read (%1$@). No copy of it could be made, so it is left as it is and will not be "
     "overwritten.",
     "Не удалось прочитать sessions.json (%1$@). Сделать его копию не удалось, поэтому он оставлен как есть и не "
     "будет перезаписан."},
    {"Could not create the folder %@", "Не удалось создать папку %@"},
    {"sessions.json was not found.", "Файл sessions.json не найден."},
    {"The sessions were loaded from its backup %@, which is kept as it is.",
     "Сессии загружены из его резервной копии %@, которая оставлена как есть."},
    {"Its backup %1$@ could not be read either (%2$@).", "Его резервную копию %1$@ тоже не удалось прочитать (%2$@)."},
    {"Its backup %1$@ could not be read either (%2$@). A copy was saved to %3$@.",
     "Его резервную копию %1$@ тоже не удалось прочитать (%2$@). Копия сохранена в %3$@."},
    {"Sessions were loaded from the backup", "Сессии загружены из резервной копии"},
    {"Sessions changed in another copy of Orvalis", "Сессии изменены в другой копии Orvalis"},
    {"“%@” was also changed in another copy of Orvalis; the later change, made here, was kept.",
     "«%@» изменено и в другой копии Orvalis; сохранено более позднее изменение, сделанное здесь."},
    {"“%@” was deleted in one copy of Orvalis and changed in the other; it was kept, with the change.",
     "«%@» удалено в одной копии Orvalis и изменено в другой; оно сохранено вместе с изменением."},
    {"And %@ more.", "И ещё %@."},
    {"Another copy of Orvalis is still saving the session library (%@ is locked). Your change was not saved yet.",
     "Другая копия Orvalis ещё сохраняет библиотеку сессий (%@ заблокирован). Ваше изменение пока не сохранено."},
    {"The data is not valid JSON: %1$@ at offset %2$@", "Данные не являются корректным JSON: %1$@ в позиции %2$@"},
    {"%@ is a symbolic link, not a private directory", "%@ — символическая ссылка, а не личный каталог"},
    {"%@ is owned by another user", "Владелец %@ — другой пользователь"},
    {"Orvalis cannot connect to servers: %@. It keeps its sign-in sockets in a folder only you may use. Log in "
     "through a desktop session that provides one (XDG_RUNTIME_DIR), or have that folder removed.",
     "Orvalis не может подключаться к серверам: %@. Сокеты входа он хранит в папке, доступной только вам. Войдите "
     "через сеанс рабочего стола, который её предоставляет (XDG_RUNTIME_DIR), или попросите удалить ту папку."},
    {"%@ is not a regular file", "%@ — не обычный файл"},

    // Keyring.
    {"Keyring error %@", "Ошибка связки ключей %@"},
    {"No keyring service (Secret Service) is running.", "Служба связки ключей (Secret Service) не запущена."},
    {"No keyring service (Secret Service) is running: %@", "Служба связки ключей (Secret Service) не запущена: %@"},

    // Decoding the session file.
    {"%1$@ (at %2$@)", "%1$@ (в %2$@)"},
    {"Expected %@", "Ожидалось: %@"},
    {"Missing value", "Значение отсутствует"},
    {"Invalid UUID: %@", "Неверный UUID: %@"},
    {"Invalid date: %@", "Неверная дата: %@"},
    {"Number does not fit: %@", "Число вне допустимого диапазона: %@"},
    {"Unknown sign-in type: %@", "Неизвестный способ входа: %@"},
    {"The date “%@” of a session cannot be saved.", "Дату «%@» сессии невозможно сохранить."},

    // SFTP.
    {"Invalid file name", "Недопустимое имя файла"},

    // Session colours, shown by their capitalised stored names.
    {"Red", "Красный"},
    {"Orange", "Оранжевый"},
    {"Yellow", "Жёлтый"},
    {"Green", "Зелёный"},
    {"Mint", "Мятный"},
    {"Teal", "Бирюзовый"},
    {"Blue", "Синий"},
    {"Indigo", "Индиго"},
    {"Purple", "Фиолетовый"},
    {"Pink", "Розовый"},
    {"Gray", "Серый"},

    // SFTP downloads that do not match the size the server reported.
    {"The file changed on the server during the download (%1$@ of %2$@ bytes received)",
     "Файл изменился на сервере во время скачивания (получено %1$@ из %2$@ байт)"},
    {"Download stopped: the file kept growing on the server (%1$@ bytes received, %2$@ expected)",
     "Скачивание остановлено: файл на сервере продолжал расти (получено %1$@ байт, ожидалось %2$@)"},
    // SFTP uploads whose local file changed while it was sent.
    {"The file changed on this computer during the upload (%1$@ bytes when it began, %2$@ now)",
     "Файл на этом компьютере изменился во время загрузки (%1$@ байт в начале, %2$@ сейчас)"},
    // SFTP uploads over a file that may be written but not read.
    {"“%@” can be written but not read on the server, so no copy of its original can be kept.",
     "«%@» на сервере можно записать, но нельзя прочитать, поэтому копию оригинала сохранить нельзя."},
    {"Replace “%@” without a copy?", "Заменить «%@» без копии?"},
    {"Replace Without Copy", "Заменить без копии"},
    {"Replace Without Copy…", "Заменить без копии…"},
    {"No record of the write over “%1$@” can be kept on this computer (%2$@), so if the write stopped there, nothing "
     "would tell of the file or of the copy of its original later.",
     "Запись о замене «%1$@» нельзя сохранить на этом компьютере (%2$@), поэтому, если замена прервётся, позже "
     "ничто не напомнит ни о файле, ни о копии его оригинала."},
    {"Replace “%@” without a record?", "Заменить «%@» без записи о замене?"},
    {"If Orvalis then ends before the transfer does, the file on the server stays incomplete and nothing tells you "
     "of it or of its copy.",
     "Если Orvalis завершится раньше передачи, файл на сервере останется неполным, и ничто не напомнит ни о нём, ни "
     "о его копии."},
    {"Replace Without Record", "Заменить без записи"},
    {"Replace Without Record…", "Заменить без записи…"},
    {"The folder “%1$@” was renamed or removed while “%2$@” was uploaded into it. If it was renamed, the unfinished "
     "new file “%3$@” is still in it: delete it yourself.",
     "Папку «%1$@» переименовали или удалили, пока в неё загружался «%2$@». Если её переименовали, незаконченный "
     "новый файл «%3$@» всё ещё в ней: удалите его сами."},
    // Copies of originals that a stopped write left: told at the start, offered back
    // at the next connection.
    {"Remote files may be incomplete", "Файлы на серверах могут быть неполными"},
    {"Orvalis ended while writing over these files, so they may be incomplete. A whole copy of each original was "
     "kept:\n%@\n\nThe next connection to their server offers to put the originals back.",
     "Orvalis завершился во время записи этих файлов, поэтому они могут быть неполными. Полная копия каждого "
     "оригинала сохранена:\n%@\n\nПри следующем подключении к их серверу будет предложено вернуть оригиналы."},
    {"“%1$@” on %2$@: the copy is kept %3$@", "«%1$@» на %2$@: копия сохранена %3$@"},
    {"its server", "его сервере"},
    {"on this computer in “%@”", "на этом компьютере в «%@»"},
    {"on the server as “%@”", "на сервере как «%@»"},
    {"Put back the original of “%@”?", "Вернуть оригинал «%@»?"},
    {"A write over “%1$@” stopped before it ended, so the file may be incomplete. A whole copy of its original is "
     "kept %2$@.",
     "Запись в «%1$@» прервалась, не завершившись, поэтому файл может быть неполным. Полная копия его оригинала "
     "сохранена %2$@."},
    {"Put Back", "Вернуть"},
    {"Keep “%@” as it is now?", "Оставить «%@» как есть?"},
    {"A write over “%1$@” stopped before it ended, but the file changed on the server since: another program wrote "
     "it again. A whole copy of the original from before that write is kept %2$@. Keeping the file removes that "
     "copy; putting the original back writes over the newer file.",
     "Запись в «%1$@» прервалась, не завершившись, но с тех пор файл на сервере изменился: его заново записала "
     "другая программа. Полная копия оригинала, каким он был до той записи, сохранена %2$@. Если оставить файл, "
     "копия будет удалена; если вернуть оригинал, он будет записан поверх более нового файла."},
    {"Keep", "Оставить"},
    {"“%@” changed on the server after the write over it stopped, so its original was not put back over it.",
     "«%@» изменился на сервере после того, как запись в него прервалась, поэтому оригинал не был возвращён поверх "
     "него."},
    {"Not Now", "Не сейчас"},
    {"The copy of the original of “%@” is gone", "Копии оригинала «%@» больше нет"},
    {"A write over “%1$@” stopped before it ended, so the file may be incomplete, but the whole copy of its original "
     "that was kept %2$@ is no longer there: the original cannot be put back. Forgetting the copy stops Orvalis from "
     "asking about this file.",
     "Запись в «%1$@» прервалась, не завершившись, поэтому файл может быть неполным, но полной копии его оригинала, "
     "сохранённой %2$@, больше нет: вернуть оригинал нельзя. Если забыть о копии, Orvalis перестанет спрашивать об этом "
     "файле."},
    {"Forget", "Забыть"},
    {"The copy of the original of “%@” is there again, so its record was kept.",
     "Копия оригинала «%@» снова на месте, поэтому запись о ней сохранена."},
    // Unsaved editor text kept when the application was ended without asking.
    {"Unsaved edits were kept", "Несохранённые изменения сохранены"},
    {"Orvalis was ended while these remote files had unsaved edits. Their text was kept on this computer; the "
     "files on the servers were not changed:\n%@",
     "Orvalis был завершён, когда в этих файлах на серверах были несохранённые изменения. Их текст сохранён на "
     "этом компьютере; файлы на серверах не изменены:\n%@"},
    {"“%1$@” on %2$@: kept in “%3$@”", "«%1$@» на %2$@: сохранён в «%3$@»"},
    // File browser: capped listings and unanswered requests.
    {"The server is not answering", "Сервер не отвечает"},
    {"The folder has too many entries", "В папке слишком много элементов"},
    {"The folder tree is too deep", "Дерево папок слишком глубокое"},
    {"“%1$@” holds more entries than are shown: only the first %2$@ are listed.",
     "В «%1$@» больше элементов, чем показано: выведены только первые %2$@."},
    {"Stop Loading", "Остановить загрузку"},
    // File browser: walks over hostile trees, colliding local names, unanswered requests.
    {"The folder tree is too large: the folders along one path hold too many entries",
     "Дерево папок слишком велико: в папках на одном пути слишком много элементов"},
    {"Preparing… %1$@ entries, %2$@", "Подготовка… элементов: %1$@, %2$@"},
    {"These items were saved under other names, as an item before them already had their name on this "
     "computer:\n%@",
     "Эти элементы сохранены под другими именами, так как элемент перед ними уже получил их имя на этом "
     "компьютере:\n%@"},
    {"and %@ more", "и ещё %@"},
    {"The SFTP connection broke: %@", "Соединение SFTP прервано: %@"},
    {"“%@” is not a regular file.", "«%@» — не обычный файл."},
    {"Not sent, as they could not be read here:\n%@", "Не отправлено, так как не удалось прочитать здесь:\n%@"},
    {"Not saved, as their names cannot be names on this computer:\n%@",
     "Не сохранено, так как их имена не могут быть именами на этом компьютере:\n%@"},
    {"“%@” was not sent: only files, folders and links to files can be uploaded.",
     "«%@» не отправлено: отправить можно только файлы, папки и ссылки на файлы."},
    // The session library on a full disk or behind a link.
    {"%@ is a link to a file that is not a session library",
     "%@ — ссылка на файл, который не является библиотекой сессий"},
    {"The session library could not be saved; its latest changes may be lost.",
     "Не удалось сохранить библиотеку сессий; последние изменения могут быть потеряны."},
    // Saving remote files safely.
    {"You don’t have permission to write “%@”.", "У вас нет прав на запись «%@»."},
    {"The copy of the original is incomplete", "Копия оригинала неполная"},
    {"No copy of the original can be kept on this computer (%@)",
     "Копию оригинала нельзя сохранить на этом компьютере (%@)"},
    {"“%1$@” may be incomplete: the write over it stopped. A whole copy of the original is kept beside it on the "
     "server as “%2$@”: write the file again, or put that copy back in its place.",
     "«%1$@» может быть неполным: запись поверх него прервалась. Полная копия оригинала сохранена рядом с ним на "
     "сервере как «%2$@»: запишите файл ещё раз или верните эту копию на его место."},
    {"“%1$@” may be incomplete: the write over it stopped. A whole copy of the original is kept on this computer in "
     "“%2$@”: write the file again, or put that copy back in its place.",
     "«%1$@» может быть неполным: запись поверх него прервалась. Полная копия оригинала сохранена на этом "
     "компьютере в «%2$@»: запишите файл ещё раз или верните эту копию на его место."},
    {"“%@” may be incomplete: the write over it stopped, and no copy of the original was kept.",
     "«%@» может быть неполным: запись поверх него прервалась, а копия оригинала не сохранялась."},
    {"“%1$@” is as it was. The unfinished new file “%2$@” is left beside it: the next connection to the server "
     "removes it, or delete it yourself.",
     "«%1$@» остался прежним. Рядом с ним остался незаконченный новый файл «%2$@»: его удалит следующее "
     "подключение к серверу, или удалите его сами."},
    {"Nothing has the name “%1$@” now: the original is “%2$@” and the new file “%3$@”. The next connection to the "
     "server puts the original back, or rename one of them yourself.",
     "Сейчас файла с именем «%1$@» нет: оригинал — «%2$@», новый файл — «%3$@». Следующее подключение к серверу "
     "вернёт оригинал на место, или переименуйте один из них сами."},
    {"Keeping a copy of the original in “%@”…", "Сохранение копии оригинала в «%@»…"},
    {"Don’t Wait…", "Не ждать…"},
    {"Write “%@” without a copy of the original?", "Записать «%@» без копии оригинала?"},
    {"If the transfer then stops before it ends, the file on the server stays incomplete and its original is lost.",
     "Если передача прервётся до конца, файл на сервере останется неполным, а его оригинал будет потерян."},
    {"Write Without Copy", "Записать без копии"},
    {"Keep Waiting", "Подождать"},
    {"Done — %1$@. Saved as “%2$@”: “%3$@” was taken meanwhile.",
     "Готово — %1$@. Сохранено как «%2$@»: имя «%3$@» тем временем было занято."},
    {"Cancelled. What arrived is in “%1$@”: “%2$@” was taken meanwhile.",
     "Отменено. Полученное сохранено в «%1$@»: имя «%2$@» тем временем было занято."},
    {"The last save of “%@” failed", "Последнее сохранение «%@» не удалось"},
    {"The file on the server has changed since it was loaded, possibly by that failed save, so it may be "
     "incomplete. Write your text over it?",
     "Файл на сервере изменился после загрузки, возможно, из-за неудачного сохранения, и может быть неполным. "
     "Записать поверх него ваш текст?"},
    {"The file on the server has changed since it was loaded, possibly by that failed save, so it may be "
     "incomplete. Your text is kept here: save it again to replace the file.",
     "Файл на сервере изменился после загрузки, возможно, из-за неудачного сохранения, и может быть неполным. "
     "Ваш текст сохранён здесь: сохраните его ещё раз, чтобы заменить файл."},
    {"“%@” is read-only", "«%@» доступен только для чтения"},
    {"The file’s permissions don’t allow writing it. Save it anyway? Its permissions stay as they are.",
     "Права доступа к файлу не разрешают запись. Всё равно сохранить? Права доступа останутся прежними."},
    {"Save Anyway", "Всё равно сохранить"},
    {"Sign-in cancelled", "Вход отменён"},
    {"Sign-in cancelled. Press ⌘R to reconnect.", "Вход отменён. Нажмите ⌘R для переподключения."},
    {"Saved SSH sessions in folders, terminal tabs, remote files with a transfer queue and an editor, server status "
     "and X11 windows, in one window.",
     "Сохранённые SSH-сессии в папках, вкладки терминала, удалённые файлы с очередью передач и редактором, состояние "
     "сервера и окна X11 в одном окне."},
    {"Password for %@", "Пароль для %@"},
    {"Edit Session", "Изменить сессию"},

    // Links and folders handed to the desktop.
    {"No program to open it was found: xdg-open is missing. Install the xdg-utils package and try again.",
     "Не найдена программа, чтобы открыть это: отсутствует xdg-open. Установите пакет xdg-utils и повторите попытку."},
    {"The desktop found no program to open it (xdg-open failed).",
     "Рабочий стол не нашёл программу, чтобы открыть это (xdg-open завершился с ошибкой)."},

    // File browser: a folder upload's row before and while it runs.
    {"Waiting… %1$@, %2$@", "Ожидание… %1$@, %2$@"},
    {"%1$@ of %2$@ · %3$@", "%1$@ из %2$@ · %3$@"},

    // The upload chooser's list of local files.
    {"Date Modified", "Дата изменения"},
    {"Name or path", "Имя или путь"},
    {"This folder cannot be read: %@", "Эту папку не удалось прочитать: %@"},
    {"“%@” does not exist.", "«%@» не существует."},

    // Remote editor: a link put in the file's place, a look that failed, text
    // kept elsewhere or lost at an unasked end.
    {"“%@” changed on the server during the save. Save again to decide what to do with it.",
     "Во время сохранения «%@» изменился на сервере. Сохраните ещё раз, чтобы решить, что с ним делать."},
    {"The file on the server could not be checked before saving, so nothing was written: %@",
     "Не удалось проверить файл на сервере перед сохранением, поэтому ничего не записано: %@"},
    {"Saved %@ (a new file where the link leads)", "Сохранено %@ (новый файл там, куда ведёт ссылка)"},
    {"After you opened it, the file was replaced by a symbolic link to “%@”, where no file exists. Saving would "
     "make a new file there with your text. Save it there?",
     "После того как вы его открыли, файл заменили символической ссылкой на «%@», но такого файла нет. При "
     "сохранении там будет создан новый файл с вашим текстом. Сохранить туда?"},
    {"After you opened it, the file was replaced by a symbolic link to “%@”, where no file exists. Your text is "
     "kept here; saving asks before it writes there.",
     "После того как вы его открыли, файл заменили символической ссылкой на «%@», но такого файла нет. Ваш текст "
     "остаётся здесь; прежде чем записать его туда, Orvalis спросит вас."},
    {"After you opened it, the file was replaced by a symbolic link to “%@”. Reloading shows what the link leads to "
     "and discards your unsaved changes.",
     "После того как вы его открыли, файл заменили символической ссылкой на «%@». Перезагрузка покажет файл, на "
     "который ведёт ссылка, и отбросит ваши несохранённые изменения."},
    {"After you opened it, the file was replaced by a symbolic link to “%@”. Reload to see what the link leads to?",
     "После того как вы его открыли, файл заменили символической ссылкой на «%@». Перезагрузить, чтобы увидеть "
     "файл, на который ведёт ссылка?"},
    {"Unsaved edits were lost", "Несохранённые изменения потеряны"},
    {"Orvalis was ended while these remote files had unsaved edits. Not all of their text could be kept on this "
     "computer; the files on the servers were not changed:\n%@",
     "Orvalis был завершён, когда в этих файлах на серверах были несохранённые изменения. Не весь их текст удалось "
     "сохранить на этом компьютере; файлы на серверах не изменены:\n%@"},
    {"“%1$@” on %2$@: lost (%3$@)", "«%1$@» на %2$@: потерян (%3$@)"},
    {"The data folder could not take some of them, so they were kept in the runtime folder, which the system "
     "empties when you log out or restart the computer: move them somewhere safe.",
     "Часть из них не удалось записать в папку данных, поэтому они сохранены в папке времени выполнения, которую "
     "система очищает при выходе из сеанса или перезагрузке компьютера: перенесите их в надёжное место."},
    // The ended-session banner after ssh refused a host whose key changed.
    {"The host key has changed and ssh refused to connect. If you trust the new key, run %@",
     "Ключ хоста изменился, ssh отклонил подключение. Если новый ключ верный, выполните %@"},
    // The remote editor: a file past what it opens.
    {"File is too large to edit (%1$@): the editor opens files of up to %2$@. Download it instead.",
     "Файл слишком большой для редактора (%1$@): редактор открывает файлы размером до %2$@. Скачайте его."},

    // Putting back the original a stopped write kept, as a write in place of its own.
    {"“%@” can be written but not read on the server, so no copy of it can be kept.",
     "«%@» можно записать, но нельзя прочитать на сервере, поэтому сохранить его копию нельзя."},
    {"“%@” is shorter than its original after it was put back",
     "«%@» после возврата оригинала оказался короче оригинала"},
    {"“%@” does not read back as its original after it was put back",
     "Содержимое «%@» после возврата оригинала не совпадает с оригиналом"},
    {"Putting the original back over “%1$@” stopped before it ended, so the file may be neither version. The whole "
     "copy of its original is still kept %2$@: put it back again.",
     "Возврат оригинала в «%1$@» прервался, не завершившись, поэтому файл может не совпадать ни с одной из версий. "
     "Полная копия его оригинала по-прежнему сохранена %2$@: верните её ещё раз."},
    {"A copy of the file as it was before is kept %@.", "Копия файла в прежнем виде сохранена %@."},
    {"“%1$@” is now a link on the server, to “%2$@”: nothing was written through it.",
     "«%1$@» теперь ссылка на сервере, ведущая к «%2$@»: через неё ничего не записано."},
    {"“%@” is now a link on the server: nothing was written through it.",
     "«%@» теперь ссылка на сервере: через неё ничего не записано."},
    {"No whole copy of “%@” as it is now can be kept, so the original was not put back over it.",
     "Полную копию «%@» в нынешнем виде сохранить нельзя, поэтому оригинал не был возвращён поверх него."},
    {"“%1$@” may still be incomplete, so the whole copy of its original was not removed: it is kept %2$@. Put the "
     "original back, or delete the copy yourself once the file is whole.",
     "«%1$@» может быть всё ещё неполным, поэтому полная копия его оригинала не удалена: она сохранена %2$@. "
     "Верните оригинал или удалите копию сами, когда файл снова станет полным."},
    {"A write over “%1$@” stopped before it ended, and the file was replaced since by a symbolic link to “%2$@”. "
     "Putting the original back would write it into the file the link leads to. A whole copy of the original is "
     "kept %3$@.",
     "Запись в «%1$@» прервалась, не завершившись, а с тех пор файл заменили символической ссылкой на «%2$@». "
     "Возврат оригинала записал бы его в файл, на который ведёт ссылка. Полная копия оригинала сохранена %3$@."},
    {"A write over “%1$@” stopped before it ended, and the file was replaced since by a symbolic link. A whole copy "
     "of the original is kept %2$@.",
     "Запись в «%1$@» прервалась, не завершившись, а с тех пор файл заменили символической ссылкой. Полная копия "
     "оригинала сохранена %2$@."},
    {"Put Back Through the Link", "Вернуть через ссылку"},
    {"A write over “%1$@” stopped before it ended, and Orvalis cannot tell whether the file was written again "
     "since. A whole copy of its original is kept %2$@. Putting it back first keeps a copy of the file as it is now, "
     "unless its bytes show it is only what the stopped write left.",
     "Запись в «%1$@» прервалась, не завершившись, и Orvalis не может определить, записывали ли файл заново с тех "
     "пор. Полная копия его оригинала сохранена %2$@. Перед возвратом оригинала будет сохранена копия файла в "
     "нынешнем виде, если только его байты не покажут, что это лишь то, что оставила прерванная запись."},
    {"Putting back the original of “%@” was interrupted", "Возврат оригинала «%@» был прерван"},
    // A delete of an entry that changed since it was listed.
    {"“%@” changed on the server since it was listed, so it was not deleted. Look at it again, and delete it again "
     "if you still want to.",
     "Элемент «%@» изменился на сервере после того, как был показан в списке, поэтому он не удалён. Посмотрите на "
     "него снова и удалите ещё раз, если всё ещё хотите."},
    // Uploads that find their name taken since the user chose them.
    {"“%@” appeared on the server after the upload was chosen, so it was not replaced. Upload it again to choose "
     "what to do.",
     "Элемент «%@» появился на сервере после того, как была выбрана загрузка, поэтому он не заменён. Загрузите его "
     "снова, чтобы выбрать, что делать."},
    {"“%1$@” was replaced on the server by a symbolic link to “%2$@” after the upload was chosen, so nothing was "
     "written through it. Upload it again to choose what to do.",
     "После того как была выбрана загрузка, «%1$@» на сервере заменили символической ссылкой на «%2$@», поэтому "
     "через неё ничего не записано. Загрузите его снова, чтобы выбрать, что делать."},
    {"“%@” was replaced on the server by a symbolic link after the upload was chosen, so nothing was written "
     "through it. Upload it again to choose what to do.",
     "После того как была выбрана загрузка, «%@» на сервере заменили символической ссылкой, поэтому через неё "
     "ничего не записано. Загрузите его снова, чтобы выбрать, что делать."},
    {"Putting the original back over “%1$@” stopped before it ended, so the file may be neither version. A whole "
     "copy of its original is still kept %2$@.",
     "Возврат оригинала в «%1$@» прервался, не завершившись, поэтому файл может не совпадать ни с одной из версий. "
     "Полная копия его оригинала по-прежнему сохранена %2$@."},
    {"The copy of the original of “%@” was changed", "Копия оригинала «%@» была изменена"},
    {"A write over “%1$@” stopped before it ended, so the file may be incomplete, but the copy of its original kept "
     "%2$@ was changed after it was kept, and putting it back would not give the original back. Nothing is "
     "removed: look at the copy yourself.",
     "Запись в «%1$@» прервалась, не завершившись, поэтому файл может быть неполным, но копию его оригинала, "
     "сохранённую %2$@, изменили после сохранения, и возврат этой копии не восстановил бы оригинал. Ничего не "
     "удаляется: проверьте копию сами."},
    {"The copy of the original of “%1$@” kept %2$@ was changed after it was kept, so it is no longer the original. "
     "Nothing was put back, and the copy was not removed.",
     "Копию оригинала «%1$@», сохранённую %2$@, изменили после сохранения, поэтому это уже не оригинал. Ничего не "
     "возвращено, копия не удалена."},
    {"The copy of the original of “%1$@” kept %2$@ was changed after it was kept, so it is no longer the original.",
     "Копию оригинала «%1$@», сохранённую %2$@, изменили после сохранения, поэтому это уже не оригинал."},
    // What a put back (or Keep) leaves for the user: the versions it wrote over.
    {"The version of “%1$@” that was there before is kept %2$@. Delete it yourself once you no longer need it.",
     "Версия «%1$@», которая была там раньше, сохранена %2$@. Удалите её сами, когда она станет не нужна."},
    {"The versions of “%1$@” that were there before are kept:\n%2$@\nDelete them yourself once you no longer need "
     "them.",
     "Версии «%1$@», которые были там раньше, сохранены:\n%2$@\nУдалите их сами, когда они станут не нужны."},
    {"What was replaced in “%@” is kept", "То, что было заменено в «%@», сохранено"},
    {"Putting the original back over it was interrupted before it ended.",
     "Возврат оригинала в этот файл был прерван, не завершившись."},
    {"A whole copy of the file as it was before that put back is kept %@.",
     "Полная копия файла в том виде, в каком он был до этого возврата, сохранена %@."},
    {"Keeping a copy of the file as it is now in “%1$@”… %2$@",
     "Сохранение копии файла в нынешнем виде в «%1$@»… %2$@"},
    {"The original of “%1$@” is being put back elsewhere now, so nothing was done here. Its whole copy is kept "
     "%2$@.",
     "Оригинал «%1$@» сейчас возвращается в другом месте, поэтому здесь ничего не сделано. Его полная копия "
     "сохранена %2$@."},
    {"The record of the copy of the original of “%@” was settled elsewhere, so nothing was done here.",
     "Запись о копии оригинала «%@» уже обработана в другом месте, поэтому здесь ничего не сделано."},
    {"The record of this write on this computer could not be kept up to date (%@), so the write was stopped.",
     "Не удалось обновить сведения об этой записи на этом компьютере (%@), поэтому запись остановлена."},
    {"Another program changed “%@” on the server while it was written",
     "Другая программа изменила «%@» на сервере во время записи"},
    {"Another program changed “%@” on the server while a copy of its original was made, so no whole copy of it "
     "could be kept and nothing was written over it.",
     "Другая программа изменила «%@» на сервере, пока делалась копия его оригинала, поэтому целую копию сохранить не "
     "удалось и поверх него ничего не записано."},
    {"Another program changed “%@” on the server just before its original was written over it",
     "Другая программа изменила «%@» на сервере непосредственно перед тем, как поверх него был записан оригинал"},
    {"Another program changed “%@” on the server while its original was put back",
     "Другая программа изменила «%@» на сервере во время возврата оригинала"},
    {"Another program wrote “%1$@” on the server while Orvalis put its original back over it, so the file may hold "
     "parts of both versions and neither whole. A whole copy of its original is still kept %2$@. Putting it back "
     "again first keeps a copy of the file as it is now.",
     "Другая программа записала «%1$@» на сервере, пока Orvalis возвращал поверх него оригинал, поэтому файл может "
     "содержать части обеих версий и ни одну целиком. Полная копия его оригинала по-прежнему сохранена %2$@. "
     "Повторный возврат сначала сохранит копию файла в его нынешнем виде."},
    {"Another program wrote “%1$@” on the server while Orvalis wrote it, so the file may hold parts of both versions "
     "and neither whole. A whole copy of its original is kept %2$@. Putting it back first keeps a copy of the file as "
     "it is now.",
     "Другая программа записала «%1$@» на сервере, пока Orvalis записывал его, поэтому файл может содержать части "
     "обеих версий и ни одну целиком. Полная копия его оригинала сохранена %2$@. Возврат оригинала сначала сохранит "
     "копию файла в его нынешнем виде."},
    {"“%@” may now hold parts of both versions and neither whole, and no copy of its original was kept.",
     "«%@» теперь может содержать части обеих версий и ни одну целиком, а копия его оригинала не сохранялась."},
    {"“%1$@” may now hold parts of both versions and neither whole, so it was left as it is. A whole copy of its "
     "original is kept beside it on the server as “%2$@”: put it back, or keep the file as it is.",
     "«%1$@» теперь может содержать части обеих версий и ни одну целиком, поэтому он оставлен как есть. Полная копия "
     "его оригинала сохранена рядом с ним на сервере как «%2$@»: верните её или оставьте файл как есть."},
    {"“%1$@” may now hold parts of both versions and neither whole, so it was left as it is. A whole copy of its "
     "original is kept on this computer in “%2$@”: put it back, or keep the file as it is.",
     "«%1$@» теперь может содержать части обеих версий и ни одну целиком, поэтому он оставлен как есть. Полная копия "
     "его оригинала сохранена на этом компьютере в «%2$@»: верните её или оставьте файл как есть."},
    {"Another program kept changing “%@” on the server while a copy of it was made, so no whole copy of it could be "
     "kept and its original was not put back over it. Nothing was written over it.",
     "Другая программа продолжала изменять «%@» на сервере, пока делалась его копия, поэтому целую копию сохранить не "
     "удалось и оригинал не был возвращён на его место. Ничего не было записано поверх него."},
    {"Putting the original back over “%@” stopped before it ended, so the file may be neither version. The changed "
     "copy was not removed.",
     "Возврат оригинала в «%@» прервался, не завершившись, поэтому файл может не совпадать ни с одной из версий. "
     "Изменённая копия не удалена."},
    {"%@ (a hidden name: it could not be renamed, and nothing else will point to it)",
     "%@ (под скрытым именем: переименовать её не удалось, и больше ничто на неё не укажет)"},
    // Sizes in decimal units and bit rates, as the status bar and the file lists write them.
    {"%@ B", "%@ Б"},
    {"%@ kB", "%@ кБ"},
    {"%@ MB", "%@ МБ"},
    {"%@ GB", "%@ ГБ"},
    {"%@ TB", "%@ ТБ"},
    {"%@ PB", "%@ ПБ"},
    {"%@ EB", "%@ ЭБ"},
    {"%@ kb/s", "%@ кбит/с"},
    {"%@ Mb/s", "%@ Мбит/с"},
    {"%@ Gb/s", "%@ Гбит/с"},
};

}  // namespace RussianExtraTexts
