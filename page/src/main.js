// The page's module entry: it brings the stylesheet and starts the page.
import "./style.css";
import { startPage } from "./start-page.js";

// Tells whoever inspects the page (the window tests) that the module ran under the page's policy.
document.documentElement.dataset.script = "loaded";

startPage(document);
