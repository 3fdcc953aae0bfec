// Run at DocumentReady on every page of the sign-in window: the sign-in page itself does not
// scroll (it is laid out for the window); the pages after it do. SIGN_IN_ADDRESS is filled in.
(function () {
    if (window.location.href !== SIGN_IN_ADDRESS)
        return;
    var style = document.createElement("style");
    style.id = "vistrel-no-scroll";
    style.textContent = "html, body { overflow: hidden !important; }";
    (document.head || document.documentElement).appendChild(style);
    // The style stops the user scrolling, not the engine: focusing the autofocus field while the
    // view is still small scrolls it into view, and the page would open cut off at the top.
    var pin = function () {
        if (document.getElementById("vistrel-no-scroll") && (window.scrollX || window.scrollY))
            window.scrollTo(0, 0);
    };
    window.addEventListener("scroll", pin, { passive: true });
    window.addEventListener("resize", pin);
    pin();
})();
