// The page's module entry: it brings the stylesheet, and the page's logic joins here.
import "./style.css";

// Tells whoever inspects the page (the window tests) that the module ran under the page's policy.
document.documentElement.dataset.script = "loaded";
