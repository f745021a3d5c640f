<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ru_RU" sourcelanguage="en">
<context>
    <name>Downloader</name>
    <message>
        <source>A critical starter update is available. New version: %1

Download it from:
%2</source>
        <translation>Вышло критическое обновление стартера! Новая версия: %1

Скачайте новый стартер с сайта:
%2</translation>
    </message>
    <message>
        <source>Backup</source>
        <translation>Запасной</translation>
    </message>
    <message>
        <source>Could not create the JVM directory:
%1</source>
        <translation>Не удалось создать каталог JVM:
%1</translation>
    </message>
    <message>
        <source>Could not create the directory:
%1

Antivirus software is often the cause; try disabling it temporarily.</source>
        <translation>Не удалось создать каталог:
%1

Часто причиной бывает антивирус — попробуйте временно отключить его.</translation>
    </message>
    <message>
        <source>Could not extract the archive:
%1

Destination:
%2</source>
        <translation>Не удалось распаковать архив:
%1

Путь назначения:
%2</translation>
    </message>
    <message>
        <source>Could not remove the outdated JVM directory:
%1</source>
        <translation>Не удалось удалить устаревший каталог JVM:
%1</translation>
    </message>
    <message>
        <source>Could not write the downloaded file:
%1

Destination:
%2

Antivirus software is often the cause; try disabling it temporarily.</source>
        <translation>Не удалось записать загруженный файл:
%1

Путь назначения:
%2

Часто причиной бывает антивирус — попробуйте временно отключить его.</translation>
    </message>
    <message>
        <source>Download from the backup source failed (error %1).

URL: %2

%3

The application will now exit.</source>
        <translation>Ошибка при скачивании с запасного источника (код %1).

URL: %2

%3

Приложение завершит работу.</translation>
    </message>
    <message>
        <source>Error</source>
        <translation>Ошибка</translation>
    </message>
    <message>
        <source>Not enough disk space in:
%1

Needed: %2
Available: %3

Free up some space and start again.</source>
        <translation>Недостаточно места на диске в папке:
%1

Нужно: %2
Свободно: %3

Освободите место и запустите снова.</translation>
    </message>
    <message>
        <source>Could not read a file of the new Java runtime:
%1

Check the disk, then start again.</source>
        <translation>Не удалось прочитать файл новой среды Java:
%1

Проверьте диск, затем запустите снова.</translation>
    </message>
    <message>
        <source>The Java runtime is in use and cannot be replaced:
%1

Close the game, then start again.</source>
        <translation>Среда Java сейчас используется, и её нельзя заменить:
%1

Закройте игру, затем запустите снова.</translation>
    </message>
    <message>
        <source>Other</source>
        <translation>Другой</translation>
    </message>
    <message>
        <source>Primary</source>
        <translation>Основной</translation>
    </message>
    <message>
        <source>Reserve</source>
        <translation>Резервный</translation>
    </message>
    <message>
        <source>The update could not be verified: no update server offered an update signed by the publisher.
Nothing was changed. Try again later, or download the current starter from:
%1</source>
        <translation>Не удалось проверить подлинность обновления: ни один сервер обновлений не предложил обновление, подписанное издателем.
Ничего не изменено. Повторите попытку позже или скачайте актуальный стартер с сайта:
%1</translation>
    </message>
    <message>
        <source>The downloaded file does not match the update list:
%1

URL: %2

The application will now exit.</source>
        <translation>Загруженный файл не совпадает со списком обновления:
%1

URL: %2

Приложение завершит работу.</translation>
    </message>
    <message>
        <source>The update could not be downloaded through the proxy server %1:
%2

Check the proxy settings or ask your network administrator.</source>
        <translation>Не удалось загрузить обновление через прокси-сервер %1:
%2

Проверьте настройки прокси-сервера или обратитесь к администратору сети.</translation>
    </message>
    <message>
        <source>The update could not be downloaded: no answer came through the proxy server %1.

Check the proxy settings or ask your network administrator.</source>
        <translation>Не удалось загрузить обновление: через прокси-сервер %1 не пришло ответа.

Проверьте настройки прокси-сервера или обратитесь к администратору сети.</translation>
    </message>
    <message>
        <source>The update could not be downloaded: the proxy %1 cannot be used, because the starter reaches proxies only through http://, socks5:// or socks5h:// addresses.

Check the proxy settings or ask your network administrator.</source>
        <translation>Не удалось загрузить обновление: прокси-сервер %1 нельзя использовать — стартер подключается к прокси-серверам только по адресам http://, socks5:// или socks5h://.

Проверьте настройки прокси-сервера или обратитесь к администратору сети.</translation>
    </message>
    <message>
        <source>The update could not be downloaded: the proxy server %1 asks for a user name and password, and none that it accepts were given.

Check the proxy settings or ask your network administrator.</source>
        <translation>Не удалось загрузить обновление: прокси-сервер %1 требует имя пользователя и пароль, а подходящие не указаны.

Проверьте настройки прокси-сервера или обратитесь к администратору сети.</translation>
    </message>
    <message>
        <source>The update could not be downloaded: the proxy server %1 closed the connection.

Check the proxy settings or ask your network administrator.</source>
        <translation>Не удалось загрузить обновление: прокси-сервер %1 закрыл соединение.

Проверьте настройки прокси-сервера или обратитесь к администратору сети.</translation>
    </message>
    <message>
        <source>Update is unavailable.
Check your internet connection or try again later.</source>
        <translation>Обновление недоступно.
Проверьте подключение к интернету или повторите попытку позже.</translation>
    </message>
    <message>
        <source>Warning</source>
        <translation>Внимание</translation>
    </message>
    <message>
        <source>Could not create the directory:
%1

%2</source>
        <translation>Не удалось создать каталог:
%1

%2</translation>
    </message>
    <message>
        <source>Could not write the downloaded file:
%1

Destination:
%2

%3</source>
        <translation>Не удалось записать загруженный файл:
%1

Путь назначения:
%2

%3</translation>
    </message>
    <message>
        <source>No more files can be created in:
%1

The disk has free space, but its file system has no room left for new files. Delete files you do not need from that disk and start again.</source>
        <translation>Не удаётся создать больше ни одного файла в:
%1

Место на диске есть, но в его файловой системе не осталось записей для новых файлов. Удалите ненужные файлы с этого диска и запустите снова.</translation>
    </message>
    <message>
        <source>The path is too long for this system:
%1

The file cannot be stored there. Please tell the game&apos;s support.</source>
        <translation>Путь слишком длинный для этой системы:
%1

Файл нельзя сохранить туда. Сообщите об этом в поддержку игры.</translation>
    </message>
    <message>
        <source>Windows does not allow this file name:
%1

The file cannot be stored there. Please tell the game&apos;s support.</source>
        <translation>Windows не допускает такое имя файла:
%1

Файл нельзя сохранить туда. Сообщите об этом в поддержку игры.</translation>
    </message>
    <message>
        <source>The path leads outside the files directory.</source>
        <translation>Путь ведёт за пределы каталога файлов.</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>%1/s</source>
        <translation>%1/с</translation>
    </message>
    <message>
        <source>B</source>
        <translation>Б</translation>
    </message>
    <message>
        <source>Checking for updates…</source>
        <translation>Проверка обновлений…</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Закрыть</translation>
    </message>
    <message>
        <source>Downloading %1: %2</source>
        <translation>Скачивается %1: %2</translation>
    </message>
    <message>
        <source>GB</source>
        <translation>ГБ</translation>
    </message>
    <message>
        <source>KB</source>
        <translation>КБ</translation>
    </message>
    <message>
        <source>Loading launcher...</source>
        <translation>Загрузка лаунчера...</translation>
    </message>
    <message>
        <source>MB</source>
        <translation>МБ</translation>
    </message>
    <message>
        <source>Minimize</source>
        <translation>Свернуть</translation>
    </message>
    <message>
        <source>Preparing downloads…</source>
        <translation>Подготовка загрузки…</translation>
    </message>
    <message>
        <source>Speed: %1</source>
        <translation>Скорость: %1</translation>
    </message>
    <message>
        <source>Starter</source>
        <translation>Starter</translation>
    </message>
    <message>
        <source>Status: %1</source>
        <translation>Статус: %1</translation>
    </message>
    <message>
        <source>Status: preparing | Speed: waiting</source>
        <translation>Статус: подготовка | Скорость: ожидание</translation>
    </message>
    <message>
        <source>checking</source>
        <translation>проверка</translation>
    </message>
    <message>
        <source>connecting</source>
        <translation>подключение</translation>
    </message>
    <message>
        <source>downloading</source>
        <translation>скачивание</translation>
    </message>
    <message>
        <source>fastest mirror selected</source>
        <translation>выбрано самое быстрое зеркало</translation>
    </message>
    <message>
        <source>launcher</source>
        <translation>лаунчер</translation>
    </message>
    <message>
        <source>preparing</source>
        <translation>подготовка</translation>
    </message>
    <message>
        <source>slow, trying another mirror</source>
        <translation>медленно, проверка другого зеркала</translation>
    </message>
    <message>
        <source>switching mirror</source>
        <translation>переключение зеркала</translation>
    </message>
    <message>
        <source>switching to backup mirror</source>
        <translation>переключение на запасное зеркало</translation>
    </message>
    <message>
        <source>switching to reserve mirror</source>
        <translation>переключение на резервное зеркало</translation>
    </message>
    <message>
        <source>waiting</source>
        <translation>ожидание</translation>
    </message>
</context>
<context>
    <name>Tools</name>
    <message>
        <source>

Check that the files exist and that you have permission to access them.</source>
        <translation>

Проверьте наличие файлов и права доступа к ним.</translation>
    </message>
    <message>
        <source>
Working directory: %1</source>
        <translation>
Рабочий каталог: %1</translation>
    </message>
    <message>
        <source>%1

Java: %2
Source JAR: %3
JAR: %4</source>
        <translation>%1

Java: %2
Исходный JAR: %3
JAR: %4</translation>
    </message>
    <message>
        <source>Could not start the launcher.</source>
        <translation>Не удалось запустить лаунчер.</translation>
    </message>
    <message>
        <source>Could not start the launcher: failed to copy the JAR.</source>
        <translation>Не удалось запустить лаунчер: не получилось скопировать JAR.</translation>
    </message>
    <message>
        <source>Could not start the launcher: failed to remove the old JAR.</source>
        <translation>Не удалось запустить лаунчер: не получилось удалить старый JAR.</translation>
    </message>
    <message>
        <source>Could not start the launcher: the source JAR is unavailable.</source>
        <translation>Не удалось запустить лаунчер: исходный JAR недоступен.</translation>
    </message>
    <message>
        <source>Launch error</source>
        <translation>Ошибка запуска</translation>
    </message>
</context>
</TS>
