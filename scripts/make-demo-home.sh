#!/usr/bin/env bash
# Prepares a demo home folder: forum.ini with the six forums and their archive
# folders, and a few archives of generated messages.
#   make-demo-home.sh DIR BUILD_DIR
set -euo pipefail
home="$1"
build="$2"
archive_tool="$build/apps/archivetool/quellary-archive"
gen="$build/bench/quellary-gen"

mkdir -p "$home"
if [ -f "$home/.demo-ready" ]; then
    exit 0
fi

for key in vtr kmb-an bekt plimek zavlin lun_bekt; do
    mkdir -p "$home/$key"
done

# forum.ini is Windows-1251 with CR LF line ends. The forums' addresses point
# at the forum simulator on the loopback; run-demo.sh puts in the port it got
# (0 here) each time it starts the simulator.
cat <<INI | sed 's/$/\r/' | iconv -f UTF-8 -t WINDOWS-1251 > "$home/forum.ini"
[FORUMS]
max=6
f1=vtr
f2=kmb-an
f3=bekt
f4=plimek
f5=zavlin
f6=lun_bekt
[vtr]
name=Форум Вантории
URL=127.0.0.1:0/forum-2
PATHDB=$home/vtr
StopDownLoad=0
[kmb-an]
name=Аналитики биржи
DOMAIN=analytics
PATHDB=$home/kmb-an
StopDownLoad=0
[bekt]
name=Бект
URL=127.0.0.1:0/bekt/msg/
URLSFX=.html
TIMEOUT=10
PATHDB=$home/bekt
StopDownLoad=0
[plimek]
name=Плимек
URL=127.0.0.1:0/plimek/msg/
URLSFX=.shtml
TIMEOUT=10
PATHDB=$home/plimek
StopDownLoad=0
[zavlin]
name=Завлин
URL=127.0.0.1:0/zavlin/msg/
URLSFX=.shtml
TIMEOUT=10
PATHDB=$home/zavlin
StopDownLoad=0
[lun_bekt]
name=Лунный Бект
URL=127.0.0.1:0/lun_bekt/msg/
URLSFX=.html
URL1=127.0.0.1:0/lun_bekt/author/
URLSFX1=.html
TIMEOUT=10
PATHDB=$home/lun_bekt
StopDownLoad=0
[EXPORT]
IsXSL=0
LINESIZE=80
NeedOpenIE=0
OpenNewIE=1
[LOG]
IsLog=1
INI

# The about box shows readme.txt of the program folder (Windows-1251).
cat <<'TXT' | sed 's/$/\r/' | iconv -f UTF-8 -t WINDOWS-1251 > "$home/readme.txt"
Quellary хранит историю форумов на вашем диске и показывает её без сети.

Это демонстрационная папка: шесть форумов в forum.ini, несколько архивов
сгенерированных сообщений и имитатор форумов на этом компьютере, откуда
кнопка "Скачать" загружает новые сообщения.

"Архив" - открыть архив; "Обновить" - перестроить дерево; "Поиск" - искать
по всему архиву; правая кнопка мыши на сообщении - экспорт и удаление.
TXT

# The archives end a few days ago: the simulator dates the messages after
# their last ones in the last three days (run-demo.sh), so a download brings
# newer messages than the archive holds.
last="$(date -d '4 days ago' '+%Y-%m-%d %H:%M:%S')"
"$gen" "$home/vtr/vtr.mdb" 3000 --seed 1 --newest "$last" --years 1
"$gen" "$home/vtr/vtr2002.mdb" 2000 --seed 2 --newest "2002-12-30 18:00:00" --years 1
"$gen" "$home/kmb-an/kmb-an.mdb" 1500 --seed 3 --newest "$last" --years 2
"$gen" "$home/bekt/bekt.mdb" 800 --seed 4 --newest "$last" --years 1
"$gen" "$home/plimek/plimek.mdb" 400 --seed 5 --newest "$last" --years 1
# The tool reads the demo's forum.ini, not the one of the build tree.
QUELLARY_HOME="$home" "$archive_tool" create "$home/zavlin/zavlin.mdb"
QUELLARY_HOME="$home" "$archive_tool" create "$home/lun_bekt/lun_bekt.mdb"
touch "$home/.demo-ready"
echo "Demo home ready: $home"
