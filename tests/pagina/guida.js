// Drives Debian's headless Chromium through the page over the DevTools protocol, on the pipe that
// --remote-debugging-pipe opens (file descriptors 3 and 4: no WebSocket, nothing from npm), for
// scripts/test pagina:
//
//   node tests/pagina/guida.js INDIRIZZO CARTELLA PESI
//
// INDIRIZZO is where scripts/pagina serves the page, CARTELLA where it leaves what it saw
// (esito.json, disegno.grigi: the pad's grey levels, schermata.png) and the browser's PID, which
// is its process group's (browser.pid, for the caller to stop it whatever happens), PESI a weight
// file trained natively.
// It opens the test mode and waits for its impronta, then the page: how soon the pad answers, the
// weight file loaded through the file chooser and its answers to the first 100 samples, a digit
// drawn with pointer events, a short training; the screenshot last. The browser is stopped on every
// way out, and after 200 s (GUIDA_SECONDI) whatever it is doing; status 1, saying why, on any
// failure.
"use strict";

const { spawn } = require("child_process");
const fs = require("fs");
const os = require("os");
const path = require("path");

// --solo-prova DOMANDA: the test mode alone, with that query (seme=S&campioni=N&epoche=E&tasso=R),
// for bench/misura-pagina.
const argomenti = process.argv.slice(2);
const soloProva = argomenti[0] === "--solo-prova" ? argomenti.splice(0, 2)[1] : null;
const [indirizzo, cartella, pesi] = argomenti;
if (!indirizzo || !cartella || (!pesi && soloProva === null)) {
  console.error("uso: node tests/pagina/guida.js [--solo-prova DOMANDA] INDIRIZZO CARTELLA [PESI]");
  process.exit(2);
}

const profilo = fs.mkdtempSync(path.join(os.tmpdir(), "classificatore-chromium-"));
const opzioni = [
  "--headless", "--disable-gpu", "--disable-background-networking", "--disable-component-update",
  "--disable-sync", "--no-first-run", "--no-default-browser-check", "--disable-dev-shm-usage",
  // A page that is never shown on a screen is still the one in front: its input and timers run.
  "--disable-renderer-backgrounding", "--disable-background-timer-throttling", "--disable-backgrounding-occluded-windows",
  "--user-data-dir=" + profilo, "--remote-debugging-pipe", "--window-size=1000,1400", "about:blank",
];
if (process.getuid && process.getuid() === 0) opzioni.unshift("--no-sandbox");  // root has no sandbox
const eseguibile = ["/usr/bin/chromium-headless-shell", "/usr/bin/chromium"].find((p) => fs.existsSync(p));
if (!eseguibile) {
  console.error("guida.js: manca Chromium (chromium-headless-shell)");
  process.exit(1);
}
// In a process group of its own, so that the browser and every process it starts stop together.
const browser = spawn(eseguibile, opzioni, { stdio: ["ignore", "ignore", "pipe", "pipe", "pipe"], detached: true });
fs.writeFileSync(path.join(cartella, "browser.pid"), String(browser.pid));
let stderrBrowser = "";
browser.stderr.on("data", (d) => { stderrBrowser = (stderrBrowser + d).slice(-4000); });

function ferma() {
  try { process.kill(-browser.pid, "SIGKILL"); } catch (e) { /* already gone */ }
  try { fs.rmSync(profilo, { recursive: true, force: true }); } catch (e) { /* left to the system */ }
}
process.on("exit", ferma);
for (const segnale of ["SIGINT", "SIGTERM", "SIGHUP"]) process.on(segnale, () => process.exit(1));

// --- the protocol: JSON messages ended by a NUL byte ---
const scrittura = browser.stdio[3], lettura = browser.stdio[4];
let prossimoId = 1, resto = "";
const attese = new Map();
const ascoltatori = [];
lettura.on("data", (pezzo) => {
  resto += pezzo.toString("utf8");
  let fine;
  while ((fine = resto.indexOf("\0")) >= 0) {
    const m = JSON.parse(resto.slice(0, fine));
    resto = resto.slice(fine + 1);
    if (m.id && attese.has(m.id)) {
      const { risolvi, rifiuta, metodo } = attese.get(m.id);
      attese.delete(m.id);
      if (m.error) rifiuta(new Error(metodo + ": " + m.error.message));
      else risolvi(m.result);
    } else if (m.method) {
      for (const a of ascoltatori) a(m);
    }
  }
});
browser.on("exit", (codice) => {
  for (const { rifiuta } of attese.values()) rifiuta(new Error("Chromium è uscito (" + codice + "): " + stderrBrowser));
  attese.clear();
});

function comando(metodo, parametri = {}, sessione) {
  const id = prossimoId++;
  const m = { id, method: metodo, params: parametri };
  if (sessione) m.sessionId = sessione;
  return new Promise((risolvi, rifiuta) => {
    attese.set(id, { risolvi, rifiuta, metodo });
    scrittura.write(JSON.stringify(m) + "\0");
  });
}

const aspetta = (ms) => new Promise((r) => setTimeout(r, ms));
const partenza = Date.now();
const passo = (testo) => console.error("guida.js: " + ((Date.now() - partenza) / 1000).toFixed(1) + " s: " + testo);

async function finché(descrizione, condizione, secondi) {
  const limite = Date.now() + secondi * 1000;
  for (;;) {
    const valore = await condizione();
    if (valore) return valore;
    if (Date.now() > limite) throw new Error("dopo " + secondi + " s: " + descrizione);
    await aspetta(50);
  }
}

let sessione = null;
const errori = [];

// What the page showed when a step failed: its messages and a screenshot (schermata-guasto.png).
async function testimonianza() {
  if (attese.size) console.error("guida.js: senza risposta: " + [...attese.values()].map((a) => a.metodo).join(", "));
  if (!sessione) return;
  const r = await comando("Runtime.evaluate", { expression: "document.getElementById('stato').textContent + ' | ' + document.getElementById('messaggi').textContent", returnByValue: true }, sessione);
  console.error("guida.js: la pagina dice: " + r.result.value + (errori.length ? "; eccezioni: " + errori.join("; ") : ""));
  const schermata = await comando("Page.captureScreenshot", { format: "png" }, sessione);
  fs.writeFileSync(path.join(cartella, "schermata-guasto.png"), Buffer.from(schermata.data, "base64"));
}

async function principale() {
  const { targetId } = await comando("Target.createTarget", { url: "about:blank" });
  const { sessionId: s } = await comando("Target.attachToTarget", { targetId, flatten: true });
  sessione = s;
  ascoltatori.push((m) => {
    if (m.sessionId !== s) return;
    if (m.method === "Runtime.exceptionThrown") errori.push(m.params.exceptionDetails.exception?.description || m.params.exceptionDetails.text);
    if (m.method === "Runtime.consoleAPICalled") console.error("console: " + m.params.args.map((a) => a.value ?? a.description).join(" "));
  });
  await comando("Page.enable", {}, s);
  await comando("Runtime.enable", {}, s);
  await comando("Emulation.setDeviceMetricsOverride", { width: 1000, height: 1400, deviceScaleFactor: 1, mobile: false }, s);
  const valuta = async (espressione) => {
    const r = await comando("Runtime.evaluate", { expression: espressione, awaitPromise: true, returnByValue: true }, s);
    if (r.exceptionDetails) throw new Error(espressione + ": " + (r.exceptionDetails.exception?.description || r.exceptionDetails.text));
    return r.result.value;
  };
  const testo = (id) => valuta(`document.getElementById(${JSON.stringify(id)})?.textContent ?? ""`);
  const esito = {};

  // The test mode: the program's network from seed 42, 2 epochs on the first 1,000 samples.
  passo("la modalità di prova");
  // With WebAssembly SIMD, then with the scalar build.
  const impostazioni = soloProva ?? "seme=42&campioni=1000&epoche=2&tasso=0.1";
  for (const [variante, domanda] of [["impronta", ""], ["improntaScalare", "&scalare"]]) {
    await comando("Page.navigate", { url: indirizzo + "index.html?prova&" + impostazioni + domanda }, s);
    await finché("la pagina non si apre", () => valuta("document.readyState === 'complete'"), 30);
    esito[variante] = await finché("nessuna impronta", () => testo("impronta"), 150);
    esito["righe" + variante.slice(8)] = await testo("righe");
  }
  if (soloProva !== null) {
    fs.writeFileSync(path.join(cartella, "esito.json"), JSON.stringify(esito, null, 1));
    return;
  }

  // The page: how soon a stroke on the pad is answered.
  passo("la pagina");
  const inizio = Date.now();
  await comando("Page.navigate", { url: indirizzo + "index.html" }, s);
  await finché("la libreria non è pronta", () => valuta("!!document.getElementById('stato')?.textContent.startsWith('Libreria pronta')"), 30);
  // Strokes as pointer events on the pad, where it is now (messages above it move it): the
  // browser's own mouse input (Input.dispatchMouseEvent) sometimes waits for ever in the headless
  // shell for an acknowledgement from the page.
  const traccia = (punti) => valuta(`(() => {
    const lavagna = document.getElementById("lavagna"), r = lavagna.getBoundingClientRect();
    const punti = ${JSON.stringify(punti)};
    const evento = (tipo, [x, y], pulsanti) => lavagna.dispatchEvent(new PointerEvent(tipo, {
      bubbles: true, pointerId: 1, pointerType: "mouse", isPrimary: true, button: tipo === "pointermove" ? -1 : 0,
      buttons: pulsanti, clientX: r.left + x, clientY: r.top + y }));
    evento("pointerdown", punti[0], 1);
    for (const p of punti.slice(1)) evento("pointermove", p, 1);
    evento("pointerup", punti.at(-1), 0);
  })()`);
  await traccia([[140, 120], [141, 130], [142, 140]]);
  await finché("la lavagna non risponde", () => valuta("window.verifiche.ultimoDisegno() !== null"), 30);
  esito.interattivaMs = Date.now() - inizio;
  await finché("MNIST non arriva", () => valuta("window.verifiche.pronta()"), 60);

  // The native weight file, through the file chooser.
  passo("il file dei pesi nativo");
  const documento = await comando("DOM.getDocument", {}, s);
  const { nodeId } = await comando("DOM.querySelector", { nodeId: documento.root.nodeId, selector: "#scelta" }, s);
  await comando("DOM.setFileInputFiles", { files: [path.resolve(pesi)], nodeId }, s);
  await finché("il file dei pesi non si carica", () => valuta("document.getElementById('messaggi').textContent.includes('Caricato')"), 30);
  esito.previsioni = await valuta("window.verifiche.previsioni(100)");

  // A damaged weight file is refused and the network kept.
  passo("un file guasto");
  const guasto = path.resolve(cartella, "guasto.bin");
  fs.writeFileSync(guasto, fs.readFileSync(pesi).subarray(0, 1001));
  await comando("DOM.setFileInputFiles", { files: [guasto], nodeId }, s);
  esito.rifiuto = await finché("il file guasto non è rifiutato",
    () => valuta("[...document.querySelectorAll('#messaggi .errore')].map((p) => p.textContent).find((t) => t.includes('guasto.bin')) || ''"), 30);
  esito.previsioniDopoIlRifiuto = await valuta("window.verifiche.previsioni(100)");

  // A worker that fails: the new one starts from the weight file last loaded.
  passo("un lavoratore che si ferma");
  await valuta("window.verifiche.riavvia()");
  await finché("il nuovo lavoratore non riprende la rete",
    () => valuta("document.getElementById('messaggi').textContent.includes('Caricato ultima rete')"), 30);
  await finché("MNIST non torna", () => valuta("window.verifiche.pronta()"), 60);
  esito.previsioniDopoIlGuasto = await valuta("window.verifiche.previsioni(100)");

  // A 4: down, across, and the long stroke.
  passo("un 4 disegnato");
  await valuta("document.getElementById('cancella').click()");
  passo("cancellata");
  const linea = (a, b, passi = 12) => Array.from({ length: passi + 1 }, (_, i) => [a[0] + (b[0] - a[0]) * i / passi, a[1] + (b[1] - a[1]) * i / passi]);
  await traccia(linea([95, 50], [80, 160]).concat(linea([80, 160], [200, 160])));
  passo("primo tratto");
  await traccia(linea([175, 55], [170, 240]));
  passo("secondo tratto");
  await finché("la lavagna non risponde al 4",
    () => valuta("!window.verifiche.occupata() && window.verifiche.ultimoDisegno() !== null"), 30);
  const disegno = await valuta("window.verifiche.ultimoDisegno()");
  fs.writeFileSync(path.join(cartella, "disegno.grigi"), Buffer.from(disegno.grigi));
  esito.disegno = { larghezza: disegno.larghezza, altezza: disegno.altezza, classe: disegno.classe,
    cifra: Buffer.from(disegno.cifra).toString("hex"), risposta: await testo("risposta") };

  // A short training of a small shape, for the curve, the gallery and what layer 0 learnt in the
  // screenshot.
  passo("un breve addestramento");
  await valuta("document.getElementById('cambiamento').click(); document.getElementById('forma').value = '64,10'; document.getElementById('avvia').click()");
  await finché("nessun progresso", () => valuta("document.getElementById('andamento').textContent.includes('epoca 2')"), 60);
  await valuta("document.getElementById('pausa').click()");
  await aspetta(500);
  esito.andamento = await testo("andamento");

  const altezza = await valuta("Math.ceil(document.documentElement.scrollHeight)");
  await comando("Emulation.setDeviceMetricsOverride", { width: 1000, height: altezza, deviceScaleFactor: 1, mobile: false }, s);
  const schermata = await comando("Page.captureScreenshot", { format: "png" }, s);
  fs.writeFileSync(path.join(cartella, "schermata.png"), Buffer.from(schermata.data, "base64"));
  esito.messaggi = await testo("messaggi");
  esito.errori = errori;
  fs.writeFileSync(path.join(cartella, "esito.json"), JSON.stringify(esito, null, 1));
  await comando("Browser.close").catch(() => {});
}

const secondiMassimi = Number(process.env.GUIDA_SECONDI || 200);
const limite = setTimeout(async () => {
  console.error("guida.js: più di " + secondiMassimi + " s, fermo il browser");
  await Promise.race([testimonianza().catch(() => {}), aspetta(5000)]);
  process.exit(1);
}, secondiMassimi * 1000);
principale().then(() => {
  clearTimeout(limite);
  process.exit(0);
}, async (e) => {
  console.error("guida.js: " + e.message);
  await Promise.race([testimonianza().catch(() => {}), aspetta(5000)]);
  process.exit(1);
});
