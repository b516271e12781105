/*
 * Builds three fixed lists of sample texts for editor tests: full paragraphs, one-line sentences
 * and short key/value lines. Each entry holds a language name, the 8-bit encodings its text can be
 * saved in, and the text. Each list is a function-local static built once, on the first call.
 * Central European, Cyrillic, Greek and Turkish entries are written out with their encodings.
 * withWestern then appends the western-language texts, which western() expands: each gets an entry
 * for ISO-8859-1 and windows-1252, plus a windows-1252-only copy when typographic() changes it.
 */
#include "tests/OVEditor/LegacyProse.h"

namespace {

// Charset labels shared by all three lists, so each encoding is spelled only once. Each is passed
// as the encoding list of a LegacyProse entry.
const QByteArray kLatin1 = QByteArrayLiteral("ISO-8859-1");
const QByteArray kWindows1252 = QByteArrayLiteral("windows-1252");
const QByteArray kLatin2 = QByteArrayLiteral("ISO-8859-2");
const QByteArray kWindows1250 = QByteArrayLiteral("windows-1250");
const QByteArray kWindows1251 = QByteArrayLiteral("windows-1251");
// Paired with windows-1251 for Russian and Bulgarian only; Ukrainian entries list windows-1251
// alone.
const QByteArray kKOI8R = QByteArrayLiteral("KOI8-R");
// Greek entries always list this together with windows-1253, and Turkish entries list ISO-8859-9
// with windows-1254.
const QByteArray kGreek = QByteArrayLiteral("ISO-8859-7");
const QByteArray kWindows1253 = QByteArrayLiteral("windows-1253");
const QByteArray kTurkish = QByteArrayLiteral("ISO-8859-9");
const QByteArray kWindows1254 = QByteArrayLiteral("windows-1254");

// The same text as a word processor on a Windows machine writes it: typographic
// apostrophes, quotation marks and dashes, which only windows-1252 holds.
QString typographic(QString text, const QString& open = QStringLiteral("“"))
{
    // Every ASCII apostrophe becomes a right single quotation mark, including those inside words.
    // For example, "Créer l'élément" becomes "Créer l’élément", so a text with no quotation marks
    // at all can still gain a typographic copy.
    text.replace(u'\'', u'’');
    // Only a hyphen with a space on each side becomes an en dash. Hyphens inside words, such as
    // "palavra-passe" or "ignora-as", are left alone.
    text.replace(QStringLiteral(" - "), QStringLiteral(" – "));
    bool opening = true;
    // Each straight double quote is replaced in turn, alternating between `open` and a right
    // double quotation mark, starting with `open`. The search restarts at `at`, which now holds
    // the replacement character, so it moves past it. For example, "registro de eventos" in quotes
    // comes out opened with “ and closed with ”. An odd count leaves the last one as an opening
    // mark.
    for (qsizetype at = text.indexOf(u'"'); at >= 0; at = text.indexOf(u'"', at)) {
        text.replace(at, 1, opening ? open : QStringLiteral("”"));
        opening = !opening;
    }
    // Returns the text unchanged when it has no apostrophe, no spaced hyphen and no double quote,
    // which is how western() tells whether a second entry is needed.
    return text;
}

// Languages written in Latin-1 (ISO-8859-1), or in windows-1252 with its
// typographic marks.
struct WesternText {
    // Language name copied into every entry made from this text, whether plain or typographic.
    const char* language;
    // Written with plain ASCII apostrophes, hyphens and double quotes, which typographic() then
    // converts.
    QString text;
    // Replaces only the opening double quote. German passes „ and Swedish passes ”, and both still
    // close with ”.
    QString openingQuote = QStringLiteral("“");
};

// Makes one or two entries per text, in input order. The plain text is valid in both Latin-1 and
// windows-1252. The typographic copy lists only windows-1252, because the quotation marks and
// dashes it adds are not in Latin-1. Texts that typographic() leaves unchanged get a single entry,
// for example "café naïve".
std::vector<LegacyProse> western(const std::vector<WesternText>& texts)
{
    std::vector<LegacyProse> out;
    for (const WesternText& t : texts) {
        out.push_back({t.language, {kLatin1, kWindows1252}, t.text});
        const QString marked = typographic(t.text, t.openingQuote);
        // The comparison is against the original, so a typographic copy identical to the plain
        // text is never added twice.
        if (marked != t.text)
            out.push_back({t.language, {kWindows1252}, marked});
    }
    return out;
}

// Takes `others` by value and appends the generated western entries after it. The explicit entries
// therefore come first in every list, followed by the western ones in the order given.
std::vector<LegacyProse> withWestern(std::vector<LegacyProse> others, const std::vector<WesternText>& texts)
{
    for (LegacyProse& p : western(texts))
        others.push_back(std::move(p));
    return others;
}

}  // namespace

// The static is built once on first use; C++ makes that initialisation thread-safe. The returned
// reference stays valid for the life of the program. The explicit list has 12 entries. Of the 12
// western paragraphs, the Icelandic, Finnish and Dutch ones contain no apostrophe, straight double
// quote or spaced hyphen, so they get no windows-1252-only copy. The other nine do.
const std::vector<LegacyProse>& legacyProse()
{
    // The first argument lists entries with their encodings written out. The second holds the
    // western paragraphs, whose encodings western() supplies. Several paragraphs put a term in
    // straight double quotes, so typographic() has pairs to convert.
    static const std::vector<LegacyProse> prose = withWestern(
        {
            {"Czech",
             {kLatin2, kWindows1250},
             QStringLiteral(
                 "# Tento konfigurační soubor načítá služba při každém spuštění.\n"
                 "# Pokud změníte některou hodnotu, musíte službu restartovat, jinak se změny neprojeví.\n"
                 "# Řádky začínající znakem mřížky jsou komentáře a program je přeskočí. Cesty k adresářům "
                 "pište vždy celé, včetně počátečního lomítka.\n"
                 "# Uživatelské jméno a heslo k databázi nejsou uloženy zde, ale v samostatném souboru, který "
                 "smí číst jen správce systému.\n"
                 "# Při potížích se podívejte do deníku událostí, kde najdete podrobný popis chyby a čas, kdy k ní "
                 "došlo. Nezapomeňte také, že příliš krátký časový limit může způsobit předčasné ukončení "
                 "spojení se vzdáleným serverem.\n"
                 "port = 8080\n"
                 "adresář = /var/lib/sklad\n")},
            // As a word processor writes it: „quotes“ and a dash that only windows-1250 holds, and "ť"
            // at 0x9D, a byte windows-1252 leaves undefined.
            {"Czech",
             {kWindows1250},
             QStringLiteral("Vážení zákazníci,\n"
                            "od pondělí bude služba „Sklad“ dočasně mimo provoz. Pokud jste si objednali zboží přes "
                            "aplikaci „Šťastný nákup“, vaše objednávky zůstanou zachovány – nic nemusíte dělat.\n"
                            "Děkujeme za trpělivost a omlouváme se za potíže. Kdo chce objednávku zrušit, ať napíše na "
                            "adresu podpory; odpovíme do dvou pracovních dnů.\n")},
            {"Slovak",
             {kLatin2, kWindows1250},
             QStringLiteral(
                 "Tento súbor obsahuje nastavenia, ktoré program načíta pri každom spustení. Ak zmeníte niektorú "
                 "hodnotu, musíte službu reštartovať, inak sa zmeny neprejavia. Riadky, ktoré sa začínajú "
                 "mriežkou, sú poznámky a program ich preskočí. Cesty k priečinkom píšte vždy celé, vrátane "
                 "úvodnej lomky. Meno používateľa a heslo k databáze tu nie sú uložené; nájdete ich v osobitnom "
                 "súbore, ktorý smie čítať iba správca systému. Keď sa vyskytne problém, pozrite si denník "
                 "udalostí, kde nájdete podrobný opis chyby aj čas, kedy k nej došlo. Príliš krátky časový limit "
                 "môže spôsobiť predčasné ukončenie spojenia so vzdialeným serverom.\n")},
            {"Polish",
             {kLatin2, kWindows1250},
             QStringLiteral(
                 "Ten plik konfiguracyjny jest wczytywany przez usługę przy każdym uruchomieniu. Jeśli zmienisz "
                 "którąś wartość, musisz ponownie uruchomić usługę, w przeciwnym razie zmiany nie zostaną "
                 "uwzględnione. Wiersze zaczynające się od krzyżyka są komentarzami i program je pomija. Ścieżki "
                 "do katalogów podawaj zawsze w pełnej postaci, łącznie z początkowym ukośnikiem. Nazwa "
                 "użytkownika i hasło do bazy danych nie są tu przechowywane, lecz w osobnym pliku, który może "
                 "odczytać tylko administrator systemu. W razie kłopotów zajrzyj do dziennika zdarzeń, gdzie "
                 "znajdziesz dokładny opis błędu oraz czas jego wystąpienia.\n")},
            {"Hungarian",
             {kLatin2, kWindows1250},
             QStringLiteral(
                 "Ezt a beállítófájlt a szolgáltatás minden indításkor beolvassa. Ha valamelyik értéket "
                 "megváltoztatja, a szolgáltatást újra kell indítani, különben a módosítások nem lépnek "
                 "érvénybe. A kettőskereszttel kezdődő sorok megjegyzések, ezeket a program átugorja. A "
                 "könyvtárak elérési útját mindig teljes formában adja meg, a kezdő perjellel együtt. Az "
                 "adatbázis felhasználónevét és jelszavát nem itt tároljuk, hanem egy külön fájlban, amelyet "
                 "csak a rendszergazda olvashat. Probléma esetén nézze meg az eseménynaplót, ahol megtalálja a "
                 "hiba részletes leírását és az időpontot, amikor bekövetkezett.\n")},
            {"Croatian",
             {kLatin2, kWindows1250},
             QStringLiteral(
                 "Ovu konfiguracijsku datoteku usluga učitava pri svakom pokretanju. Ako promijenite neku "
                 "vrijednost, morate ponovno pokrenuti uslugu, inače se promjene neće primijeniti. Retci koji "
                 "počinju ljestvama su komentari i program ih preskače. Putanje do mapa uvijek pišite u punom "
                 "obliku, uključujući početnu kosu crtu. Korisničko ime i lozinka za bazu podataka nisu "
                 "spremljeni ovdje, nego u zasebnoj datoteci koju smije čitati samo administrator sustava. Ako "
                 "dođe do poteškoća, pogledajte dnevnik događaja, gdje ćete pronaći detaljan opis pogreške i "
                 "vrijeme kada se dogodila. Ne zaboravite ni da prekratko vremensko ograničenje može uzrokovati "
                 "prijevremeni prekid veze s udaljenim poslužiteljem.\n")},
            // Written with the cedilla, as the 8-bit sets have no comma below.
            {"Romanian",
             {kLatin2, kWindows1250},
             QStringLiteral(
                 "Acest fişier de configurare este citit de serviciu la fiecare pornire. Dacă modificaţi o "
                 "valoare, trebuie să reporniţi serviciul, altfel schimbările nu vor avea efect. Liniile care "
                 "încep cu un diez sunt comentarii şi programul le ignoră. Scrieţi întotdeauna căile către "
                 "dosare complet, inclusiv bara oblică de la început. Numele de utilizator şi parola pentru baza "
                 "de date nu sunt păstrate aici, ci într-un fişier separat, pe care numai administratorul "
                 "sistemului îl poate citi. Dacă apar probleme, consultaţi jurnalul de evenimente, unde veţi "
                 "găsi o descriere amănunţită a erorii şi momentul în care s-a produs.\n")},
            {"Russian",
             {kWindows1251, kKOI8R},
             QStringLiteral(
                 "Этот файл настроек служба читает при каждом запуске. Если вы измените какое-либо значение, "
                 "службу нужно перезапустить, иначе изменения не вступят в силу. Строки, начинающиеся с решётки, "
                 "считаются комментариями, и программа их пропускает. Пути к каталогам всегда указывайте "
                 "полностью, вместе с начальной косой чертой. Имя пользователя и пароль базы данных хранятся не "
                 "здесь, а в отдельном файле, который может читать только администратор системы. При неполадках "
                 "загляните в журнал событий: там есть подробное описание ошибки и время, когда она "
                 "произошла.\n")},
            // KOI8-R has no і, ї, є or ґ: Ukrainian was written in windows-1251
            // (or KOI8-U, which no detector tells from KOI8-R).
            {"Ukrainian",
             {kWindows1251},
             QStringLiteral(
                 "Цей файл налаштувань служба читає під час кожного запуску. Якщо ви зміните будь-яке значення, "
                 "службу потрібно перезапустити, інакше зміни не наберуть чинності. Рядки, що починаються з "
                 "ґратки, вважаються коментарями, і програма їх пропускає. Шляхи до каталогів завжди вказуйте "
                 "повністю, разом із початковою скісною рискою. Ім’я користувача та пароль бази даних "
                 "зберігаються не тут, а в окремому файлі, який може читати лише адміністратор системи. У разі "
                 "несправностей загляньте до журналу подій: там є докладний опис помилки та час, коли вона "
                 "сталася.\n")},
            {"Bulgarian",
             {kWindows1251, kKOI8R},
             QStringLiteral(
                 "Този конфигурационен файл се зарежда от услугата при всяко стартиране. Ако промените някоя "
                 "стойност, трябва да рестартирате услугата, иначе промените няма да влязат в сила. Редовете, "
                 "които започват с диез, са коментари и програмата ги пропуска. Пътищата до папките винаги "
                 "пишете изцяло, заедно с началната наклонена черта. Потребителското име и паролата за базата "
                 "данни не се съхраняват тук, а в отделен файл, който може да чете само системният "
                 "администратор. При проблеми погледнете в дневника на събитията, където ще намерите подробно "
                 "описание на грешката и часа, в който е възникнала.\n")},
            {"Greek",
             {kGreek, kWindows1253},
             QStringLiteral(
                 "Αυτό το αρχείο ρυθμίσεων διαβάζεται από την υπηρεσία σε κάθε εκκίνηση. Αν αλλάξετε κάποια "
                 "τιμή, πρέπει να επανεκκινήσετε την υπηρεσία, αλλιώς οι αλλαγές δεν θα ισχύσουν. Οι γραμμές που "
                 "αρχίζουν με δίεση είναι σχόλια και το πρόγραμμα τις παραλείπει. Γράφετε πάντα ολόκληρες τις "
                 "διαδρομές προς τους φακέλους, μαζί με την αρχική κάθετο. Το όνομα χρήστη και ο κωδικός της "
                 "βάσης δεδομένων δεν αποθηκεύονται εδώ, αλλά σε ξεχωριστό αρχείο, που μπορεί να το διαβάσει "
                 "μόνο ο διαχειριστής του συστήματος.\n")},
            {"Turkish",
             {kTurkish, kWindows1254},
             QStringLiteral(
                 "Bu yapılandırma dosyası, hizmet her başlatıldığında okunur. Herhangi bir değeri "
                 "değiştirirseniz hizmeti yeniden başlatmanız gerekir, aksi hâlde değişiklikler geçerli olmaz. "
                 "Diyez işaretiyle başlayan satırlar açıklamadır ve program bunları atlar. Klasörlerin yollarını "
                 "her zaman baştaki eğik çizgi dâhil eksiksiz yazın. Veritabanının kullanıcı adı ve parolası "
                 "burada değil, yalnızca sistem yöneticisinin okuyabildiği ayrı bir dosyada saklanır. Bir sorun "
                 "çıkarsa olay günlüğüne bakın; orada hatanın ayrıntılı açıklamasını ve ne zaman meydana "
                 "geldiğini bulabilirsiniz.\n")},
        },
        {
            {"French",
             QStringLiteral(
                 "Ce fichier de configuration est lu par le service à chaque démarrage. Si vous modifiez une "
                 "valeur, vous devez redémarrer le service, sinon les changements ne seront pas pris en compte. "
                 "Les lignes qui commencent par un dièse sont des commentaires et le programme les ignore. "
                 "Indiquez toujours le chemin complet des répertoires, y compris la barre oblique initiale. Le "
                 "nom d'utilisateur et le mot de passe de la base de données ne sont pas enregistrés ici, mais "
                 "dans un fichier à part que seul l'administrateur du système peut lire. En cas de problème, "
                 "consultez le \"journal des événements\" : vous y trouverez une description détaillée de "
                 "l'erreur et l'heure à laquelle elle s'est produite. N'oubliez pas non plus qu'un délai "
                 "d'attente trop court peut provoquer une coupure prématurée de la connexion.\n")},
            {"German",
             QStringLiteral(
                 "Diese Konfigurationsdatei wird vom Dienst bei jedem Start gelesen. Wenn Sie einen Wert ändern, "
                 "müssen Sie den Dienst neu starten, sonst werden die Änderungen nicht übernommen. Zeilen, die "
                 "mit einer Raute beginnen, sind Kommentare und werden vom Programm übersprungen. Geben Sie die "
                 "Pfade zu den Verzeichnissen immer vollständig an, einschließlich des führenden Schrägstrichs. "
                 "Benutzername und Passwort der Datenbank werden nicht hier gespeichert, sondern in einer "
                 "eigenen Datei, die nur der Systemverwalter lesen darf. Bei Störungen hilft ein Blick in das "
                 "\"Ereignisprotokoll\": Dort finden Sie eine ausführliche Beschreibung des Fehlers und die "
                 "Uhrzeit, zu der er aufgetreten ist.\n"),
             QStringLiteral("„")},
            {"Spanish",
             QStringLiteral(
                 "El servicio lee este archivo de configuración cada vez que se inicia. Si cambia algún valor, "
                 "tendrá que reiniciar el servicio; de lo contrario, los cambios no surtirán efecto. Las líneas "
                 "que empiezan con una almohadilla son comentarios y el programa las omite. Escriba siempre la "
                 "ruta completa de los directorios, incluida la barra inicial. El nombre de usuario y la "
                 "contraseña de la base de datos no se guardan aquí, sino en un archivo aparte que solo el "
                 "administrador del sistema puede leer. ¿Surge algún problema? Consulte el \"registro de "
                 "eventos\", donde encontrará una descripción detallada del error y la hora en que se "
                 "produjo.\n")},
            {"Portuguese",
             QStringLiteral(
                 "O serviço lê este ficheiro de configuração sempre que é iniciado. Se alterar algum valor, terá "
                 "de reiniciar o serviço; caso contrário, as alterações não terão efeito. As linhas que começam "
                 "por um cardinal são comentários e o programa ignora-as. Escreva sempre o caminho completo das "
                 "pastas, incluindo a barra inicial. O nome de utilizador e a palavra-passe da base de dados não "
                 "são guardados aqui, mas num ficheiro à parte que só o administrador do sistema pode ler. Em "
                 "caso de problemas, consulte o \"registo de eventos\", onde encontrará uma descrição "
                 "pormenorizada do erro e a hora em que ocorreu.\n")},
            {"Swedish",
             QStringLiteral(
                 "Tjänsten läser den här konfigurationsfilen varje gång den startar. Om du ändrar något värde "
                 "måste du starta om tjänsten, annars får ändringarna ingen verkan. Rader som börjar med ett "
                 "nummertecken är kommentarer och hoppas över av programmet. Ange alltid hela sökvägen till "
                 "katalogerna, inklusive det inledande snedstrecket. Användarnamnet och lösenordet till "
                 "databasen sparas inte här, utan i en separat fil som bara systemadministratören får läsa. Om "
                 "något går fel kan du titta i \"händelseloggen\", där du hittar en utförlig beskrivning av "
                 "felet och tidpunkten då det inträffade.\n"),
             QStringLiteral("”")},
            {"Norwegian",
             QStringLiteral(
                 "Tjenesten leser denne konfigurasjonsfilen hver gang den starter. Hvis du endrer en verdi, må "
                 "du starte tjenesten på nytt, ellers får endringene ingen virkning. Linjer som begynner med et "
                 "nummertegn, er kommentarer og blir hoppet over av programmet. Oppgi alltid hele stien til "
                 "mappene, også den innledende skråstreken. Brukernavnet og passordet til databasen lagres ikke "
                 "her, men i en egen fil som bare systemansvarlig får lese. Hvis noe går galt, kan du se i "
                 "\"hendelsesloggen\", der du finner en grundig beskrivelse av feilen og tidspunktet da den "
                 "oppsto. Husk også at en for kort tidsavbruddsgrense kan føre til at forbindelsen med den "
                 "eksterne tjeneren brytes for tidlig.\n")},
            {"Danish",
             QStringLiteral(
                 "Tjenesten læser denne konfigurationsfil, hver gang den starter. Hvis du ændrer en værdi, skal "
                 "du genstarte tjenesten, ellers får ændringerne ingen virkning. Linjer, der begynder med et "
                 "nummertegn, er kommentarer og springes over af programmet. Angiv altid den fulde sti til "
                 "mapperne, også den indledende skråstreg. Brugernavnet og adgangskoden til databasen gemmes "
                 "ikke her, men i en særskilt fil, som kun systemadministratoren må læse. Hvis noget går galt, "
                 "kan du se i \"hændelsesloggen\", hvor du finder en grundig beskrivelse af fejlen og "
                 "tidspunktet, hvor den opstod.\n")},
            {"Italian",
             QStringLiteral(
                 "Il servizio legge questo file di configurazione a ogni avvio. Se modifica un valore, dovrà "
                 "riavviare il servizio, altrimenti le modifiche non avranno effetto. Le righe che iniziano con un "
                 "cancelletto sono commenti e il programma le salta. Scriva sempre il percorso completo delle "
                 "cartelle, compresa la barra iniziale. Il nome utente e la password della base di dati non sono "
                 "salvati qui, ma in un file a parte che può leggere solo l'amministratore del sistema. Se c'è un "
                 "problema, consulti il \"registro degli eventi\": vi troverà una descrizione dettagliata "
                 "dell'errore e l'ora in cui si è verificato. Ricordi anche che un tempo d'attesa troppo breve può "
                 "causare la chiusura prematura della connessione con il server remoto, perché il client non "
                 "riceverà più risposta.\n")},
            {"Catalan",
             QStringLiteral(
                 "El servei llegeix aquest fitxer de configuració cada vegada que s'inicia. Si canvieu algun "
                 "valor, haureu de reiniciar el servei; en cas contrari, els canvis no tindran efecte. Les línies "
                 "que comencen amb un coixinet són comentaris i el programa les omet. Escriviu sempre el camí "
                 "complet de les carpetes, inclosa la barra inicial. El nom d'usuari i la contrasenya de la base "
                 "de dades no es desen aquí, sinó en un fitxer a part que només l'administrador del sistema pot "
                 "llegir. Si hi ha cap problema, consulteu el registre d'esdeveniments, on trobareu una "
                 "descripció detallada de l'error i l'hora en què es va produir la col·lisió.\n")},
            {"Icelandic",
             QStringLiteral(
                 "Þjónustan les þessa stillingaskrá í hvert sinn sem hún ræsist. Ef þú breytir einhverju gildi "
                 "þarftu að endurræsa þjónustuna, annars taka breytingarnar ekki gildi. Línur sem byrja á "
                 "myllumerki eru athugasemdir og forritið sleppir þeim. Skrifaðu alltaf alla slóðina að möppunum, "
                 "líka skástrikið fremst. Notandanafn og lykilorð gagnagrunnsins eru ekki geymd hér, heldur í "
                 "sérstakri skrá sem aðeins kerfisstjórinn má lesa. Ef eitthvað fer úrskeiðis skaltu skoða "
                 "atburðaskrána, þar sem þú finnur ítarlega lýsingu á villunni og tímann þegar hún varð.\n")},
            {"Finnish",
             QStringLiteral(
                 "Palvelu lukee tämän asetustiedoston joka kerta, kun se käynnistyy. Jos muutat jotakin arvoa, "
                 "palvelu on käynnistettävä uudelleen, muuten muutokset eivät tule voimaan. Risuaidalla alkavat "
                 "rivit ovat kommentteja, ja ohjelma ohittaa ne. Kirjoita kansioiden polut aina kokonaan, myös "
                 "alussa oleva vinoviiva. Tietokannan käyttäjänimeä ja salasanaa ei säilytetä tässä, vaan "
                 "erillisessä tiedostossa, jota vain järjestelmänvalvoja saa lukea. Jos jokin menee vikaan, katso "
                 "tapahtumalokia, josta löydät virheen yksityiskohtaisen kuvauksen ja sen tapahtumisajan.\n")},
            {"Dutch",
             QStringLiteral(
                 "De dienst leest dit configuratiebestand bij elke start. Als u een waarde wijzigt, moet u de "
                 "dienst opnieuw starten, anders worden de wijzigingen niet toegepast. Regels die met een hekje "
                 "beginnen, zijn opmerkingen en worden door het programma overgeslagen. Geef de paden naar de "
                 "mappen altijd volledig op, inclusief de schuine streep aan het begin. De gebruikersnaam en het "
                 "wachtwoord van de database worden hier niet opgeslagen, maar in een apart bestand dat alleen de "
                 "systeembeheerder mag lezen. Bij problemen kunt u het logboek raadplegen; daar vindt u een "
                 "uitgebreide beschrijving van de fout, de tijd waarop hij zich voordeed en een overzicht van de "
                 "geïnstalleerde onderdelen en hun financiële categorieën (zoals « één » of « café »).\n")},
        });
    // Callers get the same vector on every call, never a copy, so its order is stable across
    // tests.
    return prose;
}

// One line per language, most starting with "# " like a configuration comment. These give
// detection far less text than the paragraphs. The second Czech line is windows-1250 only, because
// of its „“ quotes and ť.
const std::vector<LegacyProse>& legacySentences()
{
    // Twelve explicit entries, then the seven western sentences. None of those seven has an
    // apostrophe, straight double quote or spaced hyphen, so western() adds exactly one entry for
    // each, and the list holds 19 entries.
    static const std::vector<LegacyProse> sentences = withWestern(
        {
            {"Czech",
             {kLatin2, kWindows1250},
             QStringLiteral("# Tento soubor načítá služba při každém spuštění; po změně ji restartujte.\n")},
            {"Czech", {kWindows1250}, QStringLiteral("Dobrý den, posílám „opravu“ a ťukám.\n")},
            {"Slovak",
             {kLatin2, kWindows1250},
             QStringLiteral("# Tento súbor načíta služba pri každom spustení; po zmene ju reštartujte.\n")},
            {"Polish",
             {kLatin2, kWindows1250},
             QStringLiteral("# Ten plik jest wczytywany przy każdym uruchomieniu usługi; po zmianie zrestartuj ją.\n")},
            {"Hungarian",
             {kLatin2, kWindows1250},
             QStringLiteral(
                 "# Ezt a fájlt a szolgáltatás minden indításkor beolvassa; módosítás után indítsa újra.\n")},
            {"Croatian",
             {kLatin2, kWindows1250},
             QStringLiteral(
                 "# Ovu datoteku usluga učitava pri svakom pokretanju; nakon promjene ponovno je pokrenite.\n")},
            {"Romanian",
             {kLatin2, kWindows1250},
             QStringLiteral("# Acest fişier este citit la fiecare pornire; după o modificare reporniţi serviciul.\n")},
            {"Russian",
             {kWindows1251, kKOI8R},
             QStringLiteral("# Этот файл служба читает при каждом запуске; после изменения перезапустите её.\n")},
            {"Ukrainian",
             {kWindows1251},
             QStringLiteral("# Цей файл служба читає під час кожного запуску; після зміни перезапустіть її.\n")},
            {"Bulgarian",
             {kWindows1251, kKOI8R},
             QStringLiteral("# Този файл се зарежда при всяко стартиране; след промяна рестартирайте услугата.\n")},
            {"Greek",
             {kGreek, kWindows1253},
             QStringLiteral(
                 "# Αυτό το αρχείο διαβάζεται σε κάθε εκκίνηση, μετά από αλλαγή επανεκκινήστε την υπηρεσία.\n")},
            {"Turkish",
             {kTurkish, kWindows1254},
             QStringLiteral(
                 "# Bu dosya hizmet her başlatıldığında okunur; değiştirdikten sonra hizmeti yeniden başlatın.\n")},
        },
        {
            {"French",
             QStringLiteral(
                 "# Ce fichier est lu à chaque démarrage ; après une modification, redémarrez le service.\n")},
            {"German",
             QStringLiteral(
                 "# Diese Datei wird bei jedem Start gelesen; nach einer Änderung den Dienst neu starten.\n")},
            {"Spanish",
             QStringLiteral("# Este archivo se lee en cada inicio; después de cambiarlo, reinicie el servicio.\n")},
            {"Portuguese",
             QStringLiteral("# Este ficheiro é lido em cada arranque; depois de o alterar, reinicie o serviço.\n")},
            {"Swedish",
             QStringLiteral("# Den här filen läses vid varje start; starta om tjänsten när du har ändrat den.\n")},
            {"Norwegian",
             QStringLiteral("# Denne filen leses ved hver oppstart; start tjenesten på nytt når du har endret den.\n")},
            {"Danish",
             QStringLiteral("# Denne fil læses ved hver opstart; genstart tjenesten, når du har ændret den.\n")},
        });
    // Built once, like the paragraph list, and shared by every caller.
    return sentences;
}

// The shortest samples: mostly "key = value" lines, plus a few bare phrases such as the Cyrillic
// and Greek "file not found" lines.
const std::vector<LegacyProse>& legacyShortTexts()
{
    // Twelve explicit entries, then eight western texts. Only "titre = Créer l'élément" has a mark
    // typographic() converts, so it alone gains a windows-1252-only copy, giving 21 entries. "café
    // naïve" is the only text here without a final line feed.
    static const std::vector<LegacyProse> texts = withWestern(
        {
            {"Czech", {kLatin2, kWindows1250}, QStringLiteral("název = Přidat uživatele\n")},
            {"Czech", {kWindows1250}, QStringLiteral("zdraví = „Dobrý den“, ťuk\n")},
            {"Slovak", {kLatin2, kWindows1250}, QStringLiteral("názov = Pridať používateľa\n")},
            {"Polish", {kLatin2, kWindows1250}, QStringLiteral("nazwa = Dodaj użytkownika\n")},
            {"Hungarian", {kLatin2, kWindows1250}, QStringLiteral("név = Felhasználó hozzáadása\n")},
            {"Croatian", {kLatin2, kWindows1250}, QStringLiteral("naziv = Dodaj korisnika ćelije\n")},
            {"Romanian", {kLatin2, kWindows1250}, QStringLiteral("nume = Adăugaţi utilizator\n")},
            {"Russian", {kWindows1251, kKOI8R}, QStringLiteral("Файл не найден\n")},
            {"Ukrainian", {kWindows1251}, QStringLiteral("Файл не знайдено\n")},
            {"Bulgarian", {kWindows1251, kKOI8R}, QStringLiteral("Файлът не е намерен\n")},
            {"Greek", {kGreek, kWindows1253}, QStringLiteral("Το αρχείο δεν βρέθηκε\n")},
            {"Turkish", {kTurkish, kWindows1254}, QStringLiteral("ad = Kullanıcı ekle\n")},
        },
        {
            {"French", QStringLiteral("café naïve")},
            {"French", QStringLiteral("titre = Créer l'élément\n")},
            {"German", QStringLiteral("titel = Größe ändern\n")},
            {"Spanish", QStringLiteral("título = Añadir artículo\n")},
            {"Portuguese", QStringLiteral("título = Opções da ligação\n")},
            {"Swedish", QStringLiteral("titel = Lägg till användare\n")},
            {"Norwegian", QStringLiteral("tittel = Legg til bruker på tjeneren\n")},
            {"Danish", QStringLiteral("titel = Tilføj bruger\n")},
        });
    // Returns the same static vector on every call.
    return texts;
}
