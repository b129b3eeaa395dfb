// The page: its state, the worker and its messages, the controls, the weight files and the test
// mode. Everything that computes is in the Web Worker (lavoratore.js); the pad (lavagna.js) and
// the charts (grafici.js) draw what it says. Loaded last, it starts the page.
"use strict";

const FORMA_DEL_PROGRAMMA = [256, 230, 204, 179, 153, 128, 102, 76, 51, 10];
const $ = (id) => document.getElementById(id);

const parametri = new URLSearchParams(location.search);
const inProva = parametri.has("prova");

let lavoratore = null;
let pronto = false;          // the library is loaded
let campioniMnist = 0;       // loaded samples, 0 until MNIST is there
let addestrando = false;     // a training is under way (running or paused)
let inPausa = false;
let istantanea = null;       // the last weight file the worker sent or took, to start again from
let inCaricamento = null;    // the weight file the worker is reading
let curva = [];              // the learning curve's points (grafici.js)
let ultimoDisegno = null;    // what the pad last sent and got back, for the checks
let origine = null;          // the file the network was loaded from, and its shape
const inAttesa = {};         // replies the checks wait for, by message type

function messaggio(testo, tipo = "errore") {
  const riga = document.createElement("p");
  riga.className = tipo;
  riga.textContent = testo;
  $("messaggi").prepend(riga);
  while ($("messaggi").childElementCount > 4) $("messaggi").lastElementChild.remove();
}

function stato(testo) {
  $("stato").textContent = testo;
}

// --- the worker ---

function avviaLavoratore() {
  pronto = false;
  lavoratore = new Worker(parametri.has("scalare") ? "lavoratore.js?scalare" : "lavoratore.js");
  lavoratore.onmessage = (evento) => ricevi(evento.data);
  lavoratore.onerror = (evento) => {
    evento.preventDefault();
    guasto("Il lavoratore si è fermato: " + (evento.message || "errore sconosciuto"));
  };
}

// A worker that stopped is replaced, from the last weight file it gave (nothing is lost that
// an epoch's end or a load or a save had reached).
function guasto(testo) {
  messaggio(testo + ". Riparto" + (istantanea ? " dall'ultima rete salvata." : " con una rete nuova."));
  lavoratore.terminate();
  addestrando = false;
  inviato = daInviare = false;
  campioniMnist = 0;  // the new worker loads MNIST again
  aggiornaComandi();
  avviaLavoratore();
}

function invia(messaggio, trasferiti) {
  lavoratore.postMessage(messaggio, trasferiti || []);
}

function impostazioni() {
  return {
    larghezze: $("forma").value.split(",").map(Number),
    tasso: Number($("tasso").value),
    seme: Number($("seme").value) >>> 0,
    campioni: Math.max(1, Math.floor(Number($("campioni").value))),
  };
}

function ricevi(m) {
  const attesa = inAttesa[m.tipo];
  if (attesa) {
    delete inAttesa[m.tipo];
    attesa(m);
  }
  switch (m.tipo) {
    case "pronto":
      pronto = true;
      stato("Libreria pronta: WebAssembly " + (m.simd ? "con SIMD" : "scalare (questo browser non ha WebAssembly SIMD)") +
        (campioniMnist ? "" : "; MNIST in arrivo…"));
      if (istantanea) invia({ tipo: "carica", byte: istantanea.slice(0), nome: "ultima rete" });
      else if (!inProva) invia({ tipo: "crea", larghezze: impostazioni().larghezze, seme: impostazioni().seme });
      break;
    case "mnist":
      campioniMnist = m.campioni;
      if (!m.campioni) {
        stato($("stato").textContent.replace("; MNIST in arrivo…", "") + "; MNIST non disponibile.");
        messaggio(m.messaggio + ". Si può disegnare, caricare e salvare, ma non addestrare.");
      } else {
        const massimo = m.campioni - m.tenuti;
        $("campioni").max = massimo;
        if (Number($("campioni").value) > massimo) $("campioni").value = massimo;
        stato($("stato").textContent.replace("; MNIST in arrivo…", "") + "; MNIST: " + m.campioni +
          " campioni, gli ultimi " + m.tenuti + " tenuti da parte.");
        if (inProva) prova();
      }
      break;
    case "rete":
      $("salva").disabled = false;
      origine = m.origine ? { nome: m.origine, larghezze: m.larghezze } : null;
      descriviRiproduzione();
      ridisegnaRisposta();
      break;
    case "risposta":
      mostraRisposta(m);
      break;
    case "progresso":
      progresso(m);
      break;
    case "galleria":
      galleria(m);
      break;
    case "file":
      istantanea = m.byte;
      if (!m.silenzioso) scaricaFile(m.byte);
      break;
    case "caricata":
      if (inCaricamento) istantanea = inCaricamento;
      inCaricamento = null;
      messaggio("Caricato " + m.nome + ": la rete della pagina è ora questa.", "avviso");
      break;
    case "impronta":
      $("impronta").textContent = m.impronta;
      $("righe").textContent = m.righe.join("\n") + "\n(" + m.secondi.toFixed(2) + " s, WebAssembly " +
        (m.simd ? "SIMD" : "scalare") + ")";
      stato("Verifica finita in " + m.secondi.toFixed(2) + " s");
      break;
    case "errore":
      inCaricamento = null;
      messaggio(m.messaggio);
      break;
    case "guasto":
      messaggio(m.messaggio);
      break;
  }
  aggiornaComandi();
}

function aggiornaComandi() {
  const puo = pronto && campioniMnist > 0 && !inProva;
  $("avvia").disabled = !puo;
  $("pausa").disabled = !puo || !addestrando || inPausa;
  $("continua").disabled = !puo || !addestrando || !inPausa;
  $("salva").disabled = !pronto;
}

// --- training ---

$("avvia").addEventListener("click", () => {
  const s = impostazioni();
  origine = null;
  if (!(s.tasso > 0) || !Number.isFinite(s.tasso)) return messaggio("Il tasso deve essere un numero maggiore di 0");
  curva = [];
  addestrando = true;
  inPausa = false;
  invia({ tipo: "avvia", ...s });
  disegnaCurva(curva);
  aggiornaComandi();
});
$("pausa").addEventListener("click", () => {
  inPausa = true;
  invia({ tipo: "pausa" });
  aggiornaComandi();
});
$("continua").addEventListener("click", () => {
  inPausa = false;
  invia({ tipo: "continua" });
  aggiornaComandi();
});
for (const campo of ["forma", "tasso", "seme", "campioni"]) $(campo).addEventListener("input", descriviRiproduzione);
$("cambiamento").addEventListener("change", () => invia({ tipo: "tessere", cambiamento: $("cambiamento").checked }));

function progresso(m) {
  // Each epoch's own line, as the program counts it: it starts again at every epoch.
  const fatti = m.posizione;
  curva.push({ x: m.epoca + fatti / m.campioni, addestramento: m.corretteEpoca / fatti, tenuti: m.tenute / m.tenuti,
    nuova: m.inizioEpoca });
  $("andamento").textContent = "epoca " + (m.epoca + 1) + ", campione " + fatti + " di " + m.campioni + ", " +
    Math.round(m.alSecondo) + " campioni al secondo" + (m.riga ? " · " + m.riga : "");
  if (m.fineEpoca) invia({ tipo: "salva", silenzioso: true });
  if (m.finito) {
    addestrando = false;
    messaggio("Addestramento finito dopo " + (m.epoca + 1) + " epoche.", "avviso");
  }
  disegnaCurva(curva);
}

function descriviRiproduzione() {
  if (origine) {
    $("riproduci").textContent = "Questa rete viene dal file " + origine.nome + " (forma " + origine.larghezze.join(", ") +
      "); Avvia ne crea una nuova con le impostazioni qui sopra.";
    return;
  }
  const s = impostazioni();
  const delProgramma = s.larghezze.join(",") === FORMA_DEL_PROGRAMMA.join(",") && s.tasso === 0.1;
  $("riproduci").textContent = "Questa rete: forma " + s.larghezze.join(", ") + ", seme " + s.seme + ", tasso " +
    s.tasso + ", i primi " + s.campioni + " campioni di MNIST (t10k), nell'ordine, un'epoca dopo l'altra. " +
    (delProgramma
      ? "Sulla riga di comando le stesse impostazioni danno gli stessi byte del file salvato dopo E epoche: " +
        "head -c " + (16 + s.campioni * 784) + " mnist/t10k-images.idx3-ubyte > immagini; head -c " + (8 + s.campioni) +
        " mnist/t10k-labels.idx1-ubyte > label; build/release/examples/addestra_e_salva " + s.seme +
        " E rete_pesi.bin immagini label"
      : "La libreria, con le stesse impostazioni (crea_rete dal seme, epoca_di_addestramento al tasso), dà gli stessi byte su ogni macchina.");
}

// --- weight files ---

function caricaFile(file) {
  if (!file) return;
  file.arrayBuffer().then(
    (byte) => {
      inCaricamento = new Uint8Array(byte.slice(0));
      invia({ tipo: "carica", byte, nome: file.name }, [byte]);
    },
    (e) => messaggio(file.name + ": " + e.message));
}

$("scelta").addEventListener("change", () => caricaFile($("scelta").files[0]));
const zona = $("zona");
zona.addEventListener("dragover", (evento) => {
  evento.preventDefault();
  zona.classList.add("sopra");
});
zona.addEventListener("dragleave", () => zona.classList.remove("sopra"));
zona.addEventListener("drop", (evento) => {
  evento.preventDefault();
  zona.classList.remove("sopra");
  caricaFile(evento.dataTransfer.files[0]);
});
$("salva").addEventListener("click", () => invia({ tipo: "salva" }));

function scaricaFile(byte) {
  const collegamento = document.createElement("a");
  collegamento.href = URL.createObjectURL(new Blob([byte], { type: "application/octet-stream" }));
  collegamento.download = "rete_pesi.bin";
  collegamento.click();
  setTimeout(() => URL.revokeObjectURL(collegamento.href), 1000);
}

// --- the test mode: index.html?prova&seme=S&campioni=N&epoche=E&tasso=R ---

function prova() {
  $("verifica").hidden = false;
  const numero = (nome, predefinito) => (parametri.has(nome) ? Number(parametri.get(nome)) : predefinito);
  const richiesta = {
    tipo: "prova", larghezze: FORMA_DEL_PROGRAMMA, seme: numero("seme", 42) >>> 0,
    campioni: numero("campioni", 1000), epoche: numero("epoche", 2), tasso: numero("tasso", 0.1),
  };
  stato("Verifica: seme " + richiesta.seme + ", " + richiesta.campioni + " campioni, " + richiesta.epoche +
    " epoche, tasso " + richiesta.tasso);
  invia(richiesta);
}

// What the checks ask the page (scripts/test pagina, over the DevTools protocol).
window.verifiche = {
  ultimoDisegno: () => ultimoDisegno && {
    grigi: Array.from(ultimoDisegno.grigi), larghezza: ultimoDisegno.larghezza, altezza: ultimoDisegno.altezza,
    cifra: Array.from(ultimoDisegno.cifra), classe: ultimoDisegno.classe,
  },
  previsioni: (quanti) => new Promise((risolvi, rifiuta) => {
    inAttesa.previsioni = (m) => (m.errore ? rifiuta(new Error(m.errore)) : risolvi(m.risposte));
    invia({ tipo: "previsioni", quanti });
  }),
  pronta: () => pronto && campioniMnist > 0,
  // The worker stopped as if it had failed: a new one takes the last weight file.
  riavvia: () => guasto("Prova di guasto del lavoratore"),
  // A drawing is with the worker, or waits to go.
  occupata: () => inviato || daInviare,
};

if (typeof WebAssembly !== "object") {
  stato("Questo browser non ha WebAssembly: la pagina non può funzionare.");
} else {
  pulisci();
  disegnaCurva(curva);
  descriviRiproduzione();
  avviaLavoratore();
}
