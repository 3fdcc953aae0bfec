// Run at DocumentReady on every page of the sign-in window: the sign-in page itself does not
// scroll (it is laid out for the window); the pages after it do. SIGN_IN_ADDRESS is filled in.
(function () {
    if (window.location.href !== SIGN_IN_ADDRESS)
        return;
    var style = document.createElement("style");
    style.id = "vistrel-no-scroll";
    style.textContent = "html, body { overflow: hidden !important; }";
    (document.head || document.documentElement).appendChild(style);
})();
