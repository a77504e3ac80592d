@echo off
rem Fotos verkleinern: macht die JPEG-Fotos eines Ordners kleiner, aus dem Menue "Senden an"
rem des Explorers (Rechtsklick auf einen Ordner, "Senden an", "Fotos verkleinern"); siehe
rem LIESMICH.txt. Die Ergebnisse kommen in einen Unterordner jedes gesendeten Ordners.
rem
rem Hier einstellen, hinter dem Gleichheitszeichen:
rem   GROESSE  h:<Pixel> fuer die neue Hoehe oder b:<Pixel> fuer die neue Breite
rem   ZIEL     der Unterordner fuer die Ergebnisse
rem   NAME     Grundname der Ergebnisse (Urlaub: Urlaub1.jpg, Urlaub2.jpg, ...);
rem            leer: jedes Ergebnis heisst wie sein Original, mit "M_" davor
set "GROESSE=h:1080"
set "ZIEL=klein"
set "NAME="

rem bildgroesse.exe liegt neben dieser Datei; die Meldungen kommen im Windows-Zeichensatz.
set "PROGRAMM=%~dp0bildgroesse.exe"
set "FEHLER="
chcp 1252 >nul
if "%~1"=="" echo Diese Datei verkleinert die Fotos der Ordner, die man ihr im Explorer sendet.
:naechster
if "%~1"=="" goto ende
echo.
echo Ordner "%~1"
rem Nur wenn der Wechsel in den Ordner gelang, sonst bliebe es beim Ordner davor.
cd /d "%~1" 2>nul
if /i not "%CD%"=="%~f1" goto nicht_gefunden
"%PROGRAMM%" "d:%ZIEL%" "%GROESSE%" "n:%NAME%" <nul
echo.
if errorlevel 1 goto abgebrochen
shift
goto naechster
:nicht_gefunden
echo Abgebrochen: das ist kein Ordner.
set "FEHLER=1"
shift
goto naechster
:abgebrochen
echo Abgebrochen: Bericht siehe oben.
set "FEHLER=1"
shift
goto naechster
:ende
echo.
if defined FEHLER (echo Fertig, mit Fehlern.) else echo Fertig.
echo Eine Taste schliesst das Fenster.
pause >nul
